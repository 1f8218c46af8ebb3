/*
 * Builds confirmation dialogs, opens them over a page and turns the way they end into an awaited
 * value. confirmQuestion does the whole round: it lays out the dialog, opens it with
 * openDialogOver and waits in dialogAnswer. The other public functions offer single steps of that
 * round to callers with content of their own. Closing does not delete an opened dialog, so whoever
 * opens one must see to its deletion after `finished`.
 */
#include "app/widgets/confirm_dialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/theme/app_colors.h"
#include "app/utils/one_shot.h"
#include "app/widgets/dialog_answer.h"
#include "app/widgets/navigator.h"

namespace bw {

namespace {

QLabel* addLine(QVBoxLayout* layout, const QString& text, int width, const char* role = nullptr) {
  // Made without a parent; the layout hands it to the dialog.
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);  // error texts come from outside
  label->setWordWrap(true);
  label->setFixedWidth(width);
  if (role) label->setProperty("role", QString::fromLatin1(role));
  layout->addWidget(label);
  return label;
}

// `body` must not be null. The layout belongs to the dialog, which has no parent yet and is the
// caller's until it is opened.
QDialog* frame(const QString& title, QVBoxLayout** body) {
  auto* dialog = new QDialog();
  dialog->setWindowTitle(title);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 20, 24, 16);
  auto* heading = new QLabel(title);
  heading->setTextFormat(Qt::PlainText);
  heading->setObjectName(QStringLiteral("noticeTitle"));
  heading->setProperty("role", QStringLiteral("dialogTitle"));
  layout->addWidget(heading);
  layout->addSpacing(12);
  *body = layout;
  return dialog;
}

QPushButton* addButton(QHBoxLayout* row, const QString& text, const char* name) {
  auto* button = new QPushButton(text);
  button->setObjectName(QString::fromLatin1(name));
  row->addWidget(button);
  return button;
}

}  // namespace

QDialog* titledDialog(const QString& title, QVBoxLayout** body) { return frame(title, body); }

// The outermost navigator above `over` tracks the dialog, so popping to the first page closes it.
void openDialogOver(QWidget* over, QDialog* dialog) {
  if (Navigator* navigator = Navigator::outermost(over)) {
    navigator->openDialog(dialog);
  } else {
    // setParent replaces the window flags, so the old ones are passed along. Without Qt::Dialog
    // the dialog would be embedded in the window as an ordinary child.
    dialog->setParent(over->window(), dialog->windowFlags() | Qt::Dialog);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
  }
  // Deleted on close, the dialog would go before the queued `finished` reaches its awaiter; the
  // awaiter deletes it instead.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
}

QCoro::Task<bool> confirmDestructive(QPointer<QWidget> over, QString title, QString text, QString confirmLabel,
                                     int width) {
  auto asking = confirmQuestion(over, std::move(title), std::move(text), std::move(confirmLabel), true, width);
  co_return co_await std::move(asking);
}

QCoro::Task<bool> confirmQuestion(QPointer<QWidget> over, QString title, QString text, QString confirmLabel,
                                  bool danger, int width) {
  // An asker that is already gone counts as a "no", and no dialog is built.
  if (!over) co_return false;
  QVBoxLayout* layout = nullptr;
  QDialog* dialog = frame(title, &layout);
  // A question alone (its title) has no message line.
  if (!text.isEmpty()) addLine(layout, text, width);
  layout->addSpacing(16);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  QPushButton* cancel = addButton(row, l10n().dialogCancel(), "noticeCancel");
  cancel->setProperty("role", QStringLiteral("text"));
  // A push button in a dialog otherwise becomes the default when it gets the focus; this leaves
  // that role to `confirm`.
  cancel->setAutoDefault(false);
  QPushButton* confirm = addButton(row, confirmLabel, kConfirmButtonName);
  if (danger) {
    confirm->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; }")
                               .arg(QColor::fromRgba(AppColors::kDestructive).name(),
                                    QColor::fromRgba(AppColors::kOnDestructive).name()));
  }
  confirm->setDefault(true);
  layout->addLayout(row);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
  // Asked about something on `over`: the question goes with it.
  QObject::connect(over, &QObject::destroyed, dialog, &QDialog::reject);
  openDialogOver(over, dialog);
  confirm->setFocus();
  auto answer = dialogAnswer(over, dialog);
  const std::optional<int> result = co_await std::move(answer);
  // An empty result, from an owner or a dialog that went first, is not equal to Accepted and so
  // gives false.
  co_return result == QDialog::Accepted;
}

QCoro::Task<int> awaitDialog(QDialog* dialog) {
  OneShot<int> answer;
  // `answer` is also the context of both connections, so they end with this coroutine's locals and
  // cannot write to a dead object.
  QObject::connect(dialog, &QDialog::finished, &answer, [&answer](int result) { answer.set(result); });
  QObject::connect(dialog, &QObject::destroyed, &answer, [&answer] { answer.set(QDialog::Rejected); });
  QPointer<QDialog> guard(dialog);
  auto waiting = answer.wait();
  const int result = co_await waiting;
  // Null if the dialog was destroyed. Deletion is deferred because this may still run inside the
  // dialog's own `finished` signal.
  if (guard) guard->deleteLater();
  co_return result;
}

}  // namespace bw
