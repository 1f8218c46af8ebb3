#pragma once
// The update offer, the download with its progress, the choice to install now or later, and the
// "up to date" notice. Each step checks that its navigator is still there before the next.

#include <QDialog>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "app/services/update/update_check.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace bw {

class Navigator;

QCoro::Task<> showUpdateDialog(QPointer<Navigator> navigator, UpdateChecker* checker, AvailableUpdate update);
QCoro::Task<> showUpToDateDialog(QPointer<Navigator> navigator);

// "3.5 MB" without a total; "50.0 of 100.0 MB · 50%" with one.
QString downloadProgressLine(qint64 received, std::optional<qint64> total);

// The download dialog: progress, or the failure with "Try again". Accepted with the file.
class DownloadDialog : public QDialog {
  Q_OBJECT
 public:
  DownloadDialog(UpdateChecker* checker, AvailableUpdate update, QWidget* parent = nullptr);

  const QString& file() const { return _file; }
  std::optional<QString> error() const { return _error; }
  QString progressLine() const;
  QPushButton* retryButton() const { return _retry; }
  QPushButton* cancelButton() const { return _cancel; }

  void start();
  void reject() override;  // Esc cancels like the button

 private:
  void refresh();

  UpdateChecker* _checker;
  AvailableUpdate _update;
  qint64 _received = 0;
  std::optional<qint64> _total;
  std::optional<QString> _error;
  bool _cancelled = false;
  QString _file;
  QProgressBar* _bar = nullptr;
  QLabel* _line = nullptr;
  QLabel* _errorLabel = nullptr;
  QPushButton* _cancel = nullptr;
  QPushButton* _retry = nullptr;
};

}  // namespace bw
