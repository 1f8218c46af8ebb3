/*
 * Waits for a dialog's `finished` under a guard on its owner, then arranges the dialog's deletion.
 */
#include "app/widgets/dialog_answer.h"

#include <QDialog>
#include <QPointer>

#include "app/utils/life_guard.h"

namespace bw {

QCoro::Task<std::optional<int>> dialogAnswer(const QObject* owner, QDialog* dialog, WhenOwnerGoes whenOwnerGoes) {
  QPointer<QDialog> held(dialog);
  auto finished = guardedSignal(owner ? owner : dialog, dialog, &QDialog::finished);
  const std::optional<int> result = co_await std::move(finished);
  if (held) {
    if (result || whenOwnerGoes == WhenOwnerGoes::close || !held->isVisible()) {
      held->deleteLater();
    } else {
      // Still open and meant to stay, so its own closing deletes it.
      held->setAttribute(Qt::WA_DeleteOnClose, true);
    }
  }
  co_return result;
}

}  // namespace bw
