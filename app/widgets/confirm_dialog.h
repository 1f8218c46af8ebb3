#pragma once
// The question before a destructive action: its red button holds the focus, so Enter confirms.
// Window-modal over the page that asks and awaited through its `finished` signal, never a nested
// event loop.

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

class QDialog;
class QVBoxLayout;
class QWidget;

namespace bw {

// Yields true only when the red button was pressed; "Cancel", Esc or closing yield false, and so
// does an `over` that is gone before the answer (the dialog closes with it). `width` is the text's
// width; the title and text are shown as plain text, so peer-chosen names stay names.
QCoro::Task<bool> confirmDestructive(QPointer<QWidget> over, QString title, QString text, QString confirmLabel,
                                     int width = 380);

// The same question with a plain confirm button unless `danger`; the confirm button holds the focus.
QCoro::Task<bool> confirmQuestion(QPointer<QWidget> over, QString title, QString text, QString confirmLabel,
                                  bool danger, int width = 380);

// A dialog laid out as these questions are: its title line (plain text) and, in `*body`, the
// column below it for the caller's content and buttons. Not yet opened.
QDialog* titledDialog(const QString& title, QVBoxLayout** body);

// Opens `dialog` window-modal over `over`: tracked by the outermost navigator above it (popping to
// the first page closes it), else parented to the window. The awaiter deletes it after `finished`.
void openDialogOver(QWidget* over, QDialog* dialog);

// Waits for an opened `dialog` to finish, then deletes it (later): its result code. A dialog
// destroyed before it finished (its window closed under it) yields QDialog::Rejected, so the
// waiting coroutine always ends.
QCoro::Task<int> awaitDialog(QDialog* dialog);

// The object name of the confirming button, for tests and focus checks.
inline constexpr char kConfirmButtonName[] = "noticeConfirm";

}  // namespace bw
