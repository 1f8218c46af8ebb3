#pragma once
// The page on which the user chooses one chat's background: a picture of their own, the default
// again, or one of the presets. The page that opens it passes the current background and the three
// actions that do the work; the picker runs one at a time, reports its failure and closes once it
// has succeeded.

#include <functional>
#include <optional>

#include <QPointer>
#include <qcoro/qcorotask.h>

#include "app/models/chat_background.h"
#include "app/screens/settings/settings_page.h"

namespace bw {

// Told when a picker has gone. QCoro delivers signals queued, so the one who waits owns this and
// not the picker, whose own signals would no longer arrive once it is destroyed.
class PickerGone : public QObject {
  Q_OBJECT
 signals:
  void gone();
};

class ChatBackgroundPickerScreen : public SettingsPage {
  Q_OBJECT
 public:
  struct Actions {
    std::function<QCoro::Task<>(ChatBackgroundPreset)> onPreset;
    std::function<QCoro::Task<>()> onImage;
    std::function<QCoro::Task<>()> onReset;
  };
  ChatBackgroundPickerScreen(std::optional<ChatBackground> current, Actions actions,
                             std::optional<QString> note = std::nullopt, QWidget* parent = nullptr);
  ~ChatBackgroundPickerScreen() override;

  ListRow* imageRow() const { return _image; }
  ListRow* resetRow() const { return _reset; }
  // The cell of a preset, by id; null for an unknown id.
  QAbstractButton* presetCell(const QString& id) const;
  // Whether a preset's swatch bears the accent border.
  bool marked(const QString& id) const;
  bool busy() const { return _busy; }

  // Pushes a picker over `over`'s navigator and completes once it has gone (chosen or closed).
  static QCoro::Task<> open(QWidget* over, std::optional<ChatBackground> current, Actions actions,
                            std::optional<QString> note = std::nullopt);

 protected:
  void refresh() override;

 private:
  QCoro::Task<> run(std::function<QCoro::Task<>()> action);

  std::optional<ChatBackground> _current;
  Actions _actions;
  std::optional<QString> _note;
  QLabel* _noteLabel = nullptr;
  ListRow* _image = nullptr;
  ListRow* _reset = nullptr;
  QLabel* _heading = nullptr;
  QWidget* _grid = nullptr;
  bool _busy = false;
  bool _closed = false;
  QPointer<PickerGone> _gone;
};

}  // namespace bw
