#pragma once
// The picker of what to share in a call: tabs for whole screens and for windows, live thumbnails
// in a grid, and "Cancel" and "Share". With exactly one screen it opens with it selected. The
// list refreshes every 3 s while the picker is shown; changes arrive without a reload.

#include <functional>
#include <map>
#include <optional>

#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/services/calls/desktop_sources.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QTimer;

namespace bw {

class ProgressArc;

class ScreenSharePanel : public QWidget {
  Q_OBJECT
 public:
  using Kind = ShareSource::Kind;
  static constexpr std::chrono::milliseconds kRefresh{3000};

  ScreenSharePanel(DesktopSourceList* sources, std::function<void(QString id)> onPick, std::function<void()> onCancel,
                   QWidget* parent = nullptr);
  ~ScreenSharePanel() override;

  Kind kind() const { return _kind; }
  void setKind(Kind kind);
  const std::optional<QString>& selectedId() const { return _selected; }
  void select(const QString& id);
  // The ids of the tiles shown, in order.
  QStringList shownIds() const;
  bool loading() const { return _loading; }
  QPushButton* shareButton() const { return _share; }
  QTimer* refreshTimer() const { return _timer; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QCoro::Task<> _load();
  void _rebuild();

  DesktopSourceList* _sources;
  std::function<void(QString)> _onPick;
  std::function<void()> _onCancel;
  std::map<QString, ShareSource> _known;
  Kind _kind = Kind::screen;
  std::optional<QString> _selected;
  bool _loading = true;
  QTimer* _timer = nullptr;
  QPushButton* _screens = nullptr;
  QPushButton* _windows = nullptr;
  QWidget* _grid = nullptr;
  QGridLayout* _gridLayout = nullptr;
  ProgressArc* _spinner = nullptr;
  QPushButton* _share = nullptr;
};

// Runs a share start for `sourceId` and shows its failure text in a note for 3 s while `context`
// is still there.
QCoro::Task<> startScreenShareFrom(QWidget* context, QString sourceId,
                                   std::function<QCoro::Task<std::optional<QString>>(QString)> start);

}  // namespace bw
