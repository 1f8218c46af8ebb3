#pragma once
// The app-wide dialogs of user actions: the question before a destructive action (its red button
// holds the focus, so Enter confirms) and the error notice. Both are window-modal over the page
// that asks and awaited through their `finished` signal, never a nested event loop.

#include <optional>

#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

class QWidget;

namespace bw {

// Yields true only when the red button was pressed; "Cancel", Esc or closing yield false, and so
// does an `over` that is gone before the answer. `width` is the text's width.
QCoro::Task<bool> confirmDestructive(QPointer<QWidget> over, QString title, QString text, QString confirmLabel,
                                     int width = 380);

// An error notice: its title, a message and an optional detail (the error's text). Completes when
// it is closed.
QCoro::Task<> showErrorNotice(QPointer<QWidget> over, QString title, QString message,
                              std::optional<QString> detail = std::nullopt);

}  // namespace bw
