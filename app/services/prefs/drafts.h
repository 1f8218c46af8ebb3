#pragma once
// The unsent text of each chat's composer, kept across page changes and restarts under the
// preference "draft_" + chat key, and published in one process-wide map for the chat list.

#include <functional>
#include <optional>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include "app/utils/text_controller.h"

namespace bw {

// The process-wide map from chat key to draft text (as typed, not trimmed). Each change replaces
// the whole map and notifies.
class DraftMap : public QObject {
  Q_OBJECT
 public:
  const QHash<QString, QString>& value() const { return _value; }
  void setValue(QHash<QString, QString> value) {
    _value = std::move(value);
    emit changed();
  }
 signals:
  void changed();

 private:
  QHash<QString, QString> _value;
};

class DraftKeeper : public QObject {
  Q_OBJECT
 public:
  static constexpr int kSaveDelayMs = 400;

  // `controller` must outlive the keeper or be destroyed with the page that owns both.
  // `isPaused` answers true while the composer holds a sent message being edited.
  DraftKeeper(QString chatKey, TextController* controller, std::function<bool()> isPaused, QObject* parent = nullptr);
  ~DraftKeeper() override;

  static DraftMap& all();
  // Fills all() from the store once per run; later calls return at once. Failures are silent.
  static QCoro::Task<> loadAll();
  // The draft trimmed, line breaks as blanks; none when there is none or it is blank.
  static std::optional<QString> previewFor(const QString& chatKey);

  QCoro::Task<> restore();
  QCoro::Task<> save();
  void dispose();

  const QString& chatKey() const { return _chatKey; }

  // Forgets the once-per-run load and empties the map (tests start a "new run").
  static void resetForTests();

 private:
  void _changed();
  QString _key() const { return QStringLiteral("draft_") + _chatKey; }
  static void _remember(const QString& chatKey, const QString& text);
  static QCoro::Task<> _store(QString key, QString text);

  QString _chatKey;
  QPointer<TextController> _controller;
  std::function<bool()> _isPaused;
  bool _ready = false;
  bool _listening = true;
  QTimer _timer;
};

}  // namespace bw
