#pragma once
// The question before a destructive action: its red button holds the focus, so Enter confirms.
// Window-modal over the page that asks and awaited through its `finished` signal, never a nested
// event loop.

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

class QDialog;
class QWidget;

namespace bw {

// Yields true only when the red button was pressed; "Cancel", Esc or closing yield false, and so
// does an `over` that is gone before the answer. `width` is the text's width.
QCoro::Task<bool> confirmDestructive(QPointer<QWidget> over, QString title, QString text, QString confirmLabel,
                                     int width = 380);

// Opens `dialog` window-modal over `over`'s window, tracked by the outermost navigator above it (so
// popping to the first page closes it); delete-on-close is switched off: the awaiter deletes it.
void openDialogOver(QWidget* over, QDialog* dialog);

}  // namespace bw
