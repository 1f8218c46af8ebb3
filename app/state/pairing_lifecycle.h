#pragma once
// What the root view needs of the central state: whether a pairing runs, starting a restored one,
// and the relay's "Update required" hook. The central state implements it.

#include <functional>

#include <QMetaObject>
#include <QObject>
#include <qcoro/qcorotask.h>

#include "app/services/pairing/pairing_store.h"

namespace bw {

class PairingLifecycle {
 public:
  virtual ~PairingLifecycle() = default;

  // True from the moment the local stores are loaded until the pairing is forgotten.
  virtual bool started() const = 0;
  // Runs `onChange` (in `context`) after every change of the state.
  virtual QMetaObject::Connection connectChanged(QObject* context, std::function<void()> onChange) = 0;
  // Starts the state for a pairing; fails with the failure of any of its steps.
  virtual QCoro::Task<> start(PairingData pairing) = 0;
  // Run by the relay on every refused connection whose error says "Update required".
  virtual void setUpdateRequiredHook(std::function<void()> hook) = 0;
  // True after an unlink the service did not confirm (failed or timed out).
  virtual bool unlinkUnconfirmed() const { return false; }
};

}  // namespace bw
