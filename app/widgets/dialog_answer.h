#pragma once
// Awaiting an open dialog on behalf of the widget that opened it (see app/utils/life_guard.h).

#include <optional>

#include <qcoro/qcorotask.h>

class QDialog;
class QObject;

namespace bw {

// What happens to a dialog whose owner goes before it is answered: a question closes with its
// owner (its answer can no longer act); a notice stays up until the user closes it.
enum class WhenOwnerGoes { close, stay };

// The dialog's `finished` result while `owner` lives (without an owner, while the dialog does);
// empty when the owner or the dialog goes first. The dialog is deleted afterwards, later, so its
// fields can still be read right after the answer.
QCoro::Task<std::optional<int>> dialogAnswer(const QObject* owner, QDialog* dialog,
                                             WhenOwnerGoes whenOwnerGoes = WhenOwnerGoes::close);

}  // namespace bw
