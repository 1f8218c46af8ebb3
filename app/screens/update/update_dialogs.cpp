/*
 * Leads the user through an update: offer it, download it with progress, then install now or keep
 * the file for later. showUpdateDialog() is the coroutine that strings the steps together, and
 * ask() opens each dialog and turns its closing into a result code. DownloadDialog runs its
 * download in a detached coroutine that reports back through the dialog's fields and refresh().
 * The navigator and the dialog can vanish during a wait, so they are held in QPointers and tested
 * after it; the UpdateChecker is a plain pointer and must outlive the whole flow.
 */
#include "app/screens/update/update_dialogs.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/services/core/app_log.h"
#include "app/services/core/detached.h"
#include "app/theme/theme_controller.h"
#include "app/utils/errors.h"
#include "app/widgets/dialog_answer.h"
#include "app/widgets/navigator.h"

namespace bw {

namespace {

constexpr int kContentWidth = 380;
constexpr double kMegabyte = 1048576.0;

QLabel* addLine(QVBoxLayout* layout, const QString& text, bool muted) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);  // release notes are unsigned outside text
  label->setWordWrap(true);
  // The fixed width gives the wrapped text a definite width to compute its height from.
  label->setFixedWidth(kContentWidth);
  if (muted) {
    QFont f = label->font();
    f.setPixelSize(13);
    label->setFont(f);
    label->setProperty("role", QStringLiteral("muted"));
  }
  layout->addWidget(label);
  return label;
}

QPushButton* addButton(QHBoxLayout* row, const QString& text, bool filled) {
  auto* button = new QPushButton(text);
  button->setProperty("role", filled ? QStringLiteral("filled") : QStringLiteral("text"));
  // Buttons in a QDialog are autoDefault unless told otherwise; switching it off leaves Enter to
  // the filled button.
  button->setAutoDefault(filled);
  button->setDefault(filled);
  row->addWidget(button);
  return button;
}

// The dialog's frame and its title line; the caller adds the body.
QVBoxLayout* addFrame(QDialog* dialog, const QString& title) {
  dialog->setWindowTitle(title);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 20, 24, 16);
  auto* heading = new QLabel(title);
  heading->setProperty("role", QStringLiteral("dialogTitle"));
  layout->addWidget(heading);
  layout->addSpacing(12);
  return layout;
}

// A dialog with a title, a body filled by `content`, and a row of buttons filled by `buttons`.
QDialog* makeDialog(const QString& title, const std::function<void(QVBoxLayout*)>& content,
                    const std::function<void(QDialog*, QHBoxLayout*)>& buttons) {
  // Created without a parent, so the caller owns it until it is passed to ask(). Both callbacks
  // run before the return, which is why callers may capture by reference.
  auto* dialog = new QDialog();
  QVBoxLayout* layout = addFrame(dialog, title);
  content(layout);
  layout->addSpacing(16);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  buttons(dialog, row);
  layout->addLayout(row);
  return dialog;
}

// Opens `dialog` on the navigator and waits for its result; none when the navigator is gone.
QCoro::Task<std::optional<int>> ask(QPointer<Navigator> navigator, QDialog* dialog) {
  // From here on the dialog belongs to this function, which has to delete it when there is nothing
  // to open it on.
  if (!navigator) {
    delete dialog;
    co_return std::nullopt;
  }
  navigator->openDialog(dialog);
  // Deleted on close, the dialog would be gone before its answer arrives; it is deleted after it.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  auto answer = dialogAnswer(navigator, dialog);
  const std::optional<int> result = co_await std::move(answer);
  co_return result;
}

// `downloaded` changes only the label of the accepting button. Both forms answer Accepted, so the
// caller must remember whether that means install or download.
QDialog* offerDialog(const AvailableUpdate& update, bool downloaded) {
  return makeDialog(
      l10n().updateNewVersionTitle(),
      [&](QVBoxLayout* layout) {
        addLine(layout, l10n().updateReady(update.version, UpdateSettings().currentVersion), false);
        // Missing and empty notes are treated alike: neither the gap nor the line is added.
        if (update.notes && !update.notes->isEmpty()) {
          layout->addSpacing(10);
          addLine(layout, *update.notes, true)->setObjectName(QStringLiteral("updateNotes"));
        }
        layout->addSpacing(10);
        addLine(layout, l10n().updateKeptNote(), true);
      },
      [&](QDialog* dialog, QHBoxLayout* row) {
        QObject::connect(addButton(row, l10n().updateLater(), false), &QPushButton::clicked, dialog, &QDialog::reject);
        QPushButton* yes = addButton(row, downloaded ? l10n().updateInstallNow() : l10n().updateUpdate(), true);
        yes->setObjectName(QStringLiteral("updateYes"));
        QObject::connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);
        yes->setFocus();
      });
}

QDialog* downloadedDialog() {
  return makeDialog(
      l10n().updateDownloadedTitle(), [](QVBoxLayout* layout) { addLine(layout, l10n().updateDownloadedBody(), false); },
      [](QDialog* dialog, QHBoxLayout* row) {
        QObject::connect(addButton(row, l10n().updateLater(), false), &QPushButton::clicked, dialog, &QDialog::reject);
        QPushButton* yes = addButton(row, l10n().updateInstallNow(), true);
        yes->setObjectName(QStringLiteral("updateYes"));
        QObject::connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);
        yes->setFocus();
      });
}

}  // namespace

// With 5242880 of 20971520 bytes this gives "5.0 of 20.0 MB · 25%". An absent total, or one below
// 1, gives just "5.0 MB" and avoids a division by zero.
QString downloadProgressLine(qint64 received, std::optional<qint64> total) {
  const QString got = QString::number(received / kMegabyte, 'f', 1);
  if (!total || *total < 1) return got + QStringLiteral(" MB");
  const double fraction = static_cast<double>(received) / static_cast<double>(*total);
  return got + QStringLiteral(" of ") + QString::number(*total / kMegabyte, 'f', 1) + QStringLiteral(" MB · ") +
         QString::number(fraction * 100, 'f', 0) + QStringLiteral("%");
}

DownloadDialog::DownloadDialog(UpdateChecker* checker, AvailableUpdate update, QWidget* parent)
    : QDialog(parent), _checker(checker), _update(std::move(update)) {
  QVBoxLayout* layout = addFrame(this, l10n().updateDownloading(_update.version));
  _bar = new QProgressBar(this);
  _bar->setTextVisible(false);
  _bar->setFixedWidth(kContentWidth);
  layout->addWidget(_bar);
  layout->addSpacing(10);
  _line = addLine(layout, QString(), true);
  _errorLabel = addLine(layout, QString(), false);
  _errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(AppColors::kDestructive).name()));
  layout->addSpacing(16);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  _cancel = addButton(row, l10n().updateCancel(), false);
  _retry = addButton(row, l10n().updateTryAgain(), true);
  layout->addLayout(row);
  connect(_cancel, &QPushButton::clicked, this, &DownloadDialog::reject);
  connect(_retry, &QPushButton::clicked, this, &DownloadDialog::start);
  // Must come last: start() calls refresh(), which touches the bar, both labels and the retry
  // button.
  start();
}

QString DownloadDialog::progressLine() const { return downloadProgressLine(_received, _total); }

// _error alone chooses the view: either the bar with its line, or the error text with the retry
// button.
void DownloadDialog::refresh() {
  _bar->setVisible(!_error);
  _line->setVisible(!_error);
  _errorLabel->setVisible(bool(_error));
  _retry->setVisible(bool(_error));
  if (_error) {
    _errorLabel->setText(*_error);
    _retry->setFocus();
    return;
  }
  if (_total && *_total >= 1) {
    // The bar counts in thousandths because its values are ints, which byte counts above 2 GiB
    // would overflow. A quarter of the download gives 250.
    _bar->setRange(0, 1000);
    _bar->setValue(static_cast<int>(1000.0 * static_cast<double>(_received) / static_cast<double>(*_total)));
  } else {
    _bar->setRange(0, 0);  // indeterminate
  }
  _line->setText(progressLine());
}

// Cancel, Esc and closing the window all arrive here. The flag is set before the base class closes
// the dialog, so code that reacts to the closing already sees the download as cancelled.
void DownloadDialog::reject() {
  _cancelled = true;
  QDialog::reject();
}

// Runs from the constructor and again from the retry button, which shows only after a failure, so
// two attempts do not overlap. _total is kept, so a retry starts at zero of the total last
// reported.
void DownloadDialog::start() {
  _error.reset();
  _received = 0;
  refresh();
  QPointer<DownloadDialog> self(this);
  // The lambda captures nothing and takes its state as parameters, which are copied into the
  // coroutine's frame. Captures would live in the temporary lambda object and be gone after the
  // first suspension.
  detached([](QPointer<DownloadDialog> dialog, UpdateChecker* checker, AvailableUpdate update) -> QCoro::Task<> {
    auto onProgress = [dialog](qint64 received, std::optional<qint64> total) {
      if (!dialog) return;
      dialog->_received = received;
      dialog->_total = total;
      dialog->refresh();
    };
    // A destroyed dialog counts as cancelled too, so the download does not run on for nobody.
    auto isCancelled = [dialog] { return !dialog || dialog->_cancelled; };
    // A cancelled download ends silently, as its dialog is already closing. Other failures are
    // logged and, if the dialog still exists, shown with a retry.
    try {
      auto download = checker->download(update, onProgress, isCancelled);
      const QString file = co_await std::move(download);
      // The user may have cancelled while the last step was pending. The file is stored before
      // accept(), because closing lets the waiting showUpdateDialog() read it.
      if (dialog && !dialog->_cancelled) {
        dialog->_file = file;
        dialog->accept();
      }
    } catch (const DownloadCancelled&) {
    } catch (const FormatError& e) {
      AppLog::write(QStringLiteral("update download failed"), errorText(e));
      if (dialog) {
        // A FormatError brings its own text for the user; the handler below shows a general
        // message for the rest.
        dialog->_error = QString::fromUtf8(e.what());
        dialog->refresh();
      }
    } catch (...) {
      AppLog::write(QStringLiteral("update download failed"), errorText(std::current_exception()));
      if (dialog) {
        dialog->_error = l10n().updateDownloadFailed();
        dialog->refresh();
      }
    }
  }(self, _checker, _update));
}

// The arguments are taken by value because the coroutine goes on after its caller has returned.
QCoro::Task<> showUpdateDialog(QPointer<Navigator> navigator, UpdateChecker* checker, AvailableUpdate update) {
  auto finding = checker->findDownloaded(update);
  const std::optional<QString> ready = co_await std::move(finding);
  if (!navigator) co_return;
  // Recorded before the question, so a file found from an earlier download stays pending if the
  // user chooses "Later".
  if (ready) PendingUpdate::instance().set(update, *ready);
  auto offer = ask(navigator, offerDialog(update, ready.has_value()));
  const std::optional<int> answer = co_await std::move(offer);
  // An empty answer also differs from Accepted, so a vanished navigator ends the flow just as
  // "Later" does.
  if (answer != QDialog::Accepted || !navigator) co_return;
  if (ready) {
    auto install = checker->installNow(*ready, update.sha256);
    co_await std::move(install);
    co_return;
  }
  auto* download = new DownloadDialog(checker, update);
  // Becomes null if the dialog is destroyed during the wait; the file name then stays empty and
  // the flow stops below, as it does after a cancel.
  QPointer<DownloadDialog> downloadGuard(download);
  auto downloading = ask(navigator, download);
  const std::optional<int> downloaded = co_await std::move(downloading);
  // The dialog deletes itself on close; its file was copied out before.
  const QString file = downloaded == QDialog::Accepted && downloadGuard ? downloadGuard->file() : QString();
  if (file.isEmpty() || !navigator) co_return;
  auto decide = ask(navigator, downloadedDialog());
  const std::optional<int> install = co_await std::move(decide);
  // Anything but a clear yes, including no answer at all, keeps the file as the pending update.
  if (install == QDialog::Accepted) {
    auto installing = checker->installNow(file, update.sha256);
    co_await std::move(installing);
  } else {
    PendingUpdate::instance().set(update, file);
  }
}

QCoro::Task<> showUpToDateDialog(QPointer<Navigator> navigator) {
  QDialog* dialog = makeDialog(
      l10n().upToDateTitle(),
      [](QVBoxLayout* layout) {
        addLine(layout, l10n().upToDateBody(UpdateSettings().currentVersion), false);
        layout->addSpacing(10);
        addLine(layout, l10n().upToDateNote(), true);
      },
      [](QDialog* d, QHBoxLayout* row) {
        QPushButton* ok = addButton(row, l10n().dialogOk(), true);
        QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
        ok->setFocus();
      });
  // The result is not used, since the dialog asks nothing; waiting just makes the task last until
  // it is closed.
  auto asking = ask(navigator, dialog);
  co_await std::move(asking);
}

}  // namespace bw
