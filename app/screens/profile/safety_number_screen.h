#pragma once
// The safety number of the user's and another person's identity keys, as the local engine computes
// it: twelve groups of five digits, whether the user verified this number before or it changed
// since, a copy button, and "Mark as verified", which the engine records and tells the phone.

#include <optional>

#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/models/chat_records.h"

class QLabel;
class QLayout;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace bw {

class DedaroRarod;
class IconButton;
class PageBar;

class SafetyNumberScreen : public QWidget {
  Q_OBJECT
 public:
  // `central` must outlive the screen. Loading starts at once.
  SafetyNumberScreen(DedaroRarod* central, ZevovoDoze user, QWidget* parent = nullptr);

  const ZevovoDoze user;

  // "never", "same" or "changed".
  const QString& status() const { return _status; }
  bool loading() const { return _loading; }
  const std::optional<QString>& error() const { return _error; }
  const std::optional<QString>& digits() const { return _digits; }
  // In local time, whether it came from the engine or from marking.
  const std::optional<QDateTime>& verifiedAt() const { return _verifiedAt; }
  // The digits in groups of five joined by single spaces: what "Copy" puts on the clipboard.
  QString grouped() const;

  // Cut from the start into pieces of five.
  static QStringList groupsOf(const QString& digits);
  // "5.3.2026." for the fifth of March 2026: day, month and year without leading zeros.
  static QString dateLine(const QDate& date);

  void copyNumber();
  void markVerified();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QCoro::Task<> _load();
  QCoro::Task<> _markVerified();
  void rebuild();
  QString name() const;

  DedaroRarod* _central;
  bool _loading = true;
  std::optional<QString> _error;
  std::optional<QString> _digits;
  std::optional<QString> _keyHash;
  QString _status = QStringLiteral("never");
  std::optional<QDateTime> _verifiedAt;
  bool _marking = false;

  PageBar* _bar = nullptr;
  IconButton* _copy = nullptr;
  QStackedWidget* _body = nullptr;
  QWidget* _spinner = nullptr;
  QLabel* _errorLabel = nullptr;
  QWidget* _banner = nullptr;
  QLabel* _bannerIcon = nullptr;
  QLabel* _bannerText = nullptr;
  QLabel* _explain = nullptr;
  QWidget* _numberBox = nullptr;
  QLayout* _flow = nullptr;
  QList<QLabel*> _groupLabels;
  QPushButton* _markButton = nullptr;
};

}  // namespace bw
