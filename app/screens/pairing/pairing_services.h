#pragma once
// What the pairing screen needs from outside: the attempts, the pairing file, a clock and its
// periodic timers. The real ones talk to the service and the disk; tests hand in their own.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

class QWidget;

#include "app/services/api/api_client.h"
#include "app/services/pairing/pairing_store.h"

namespace bw {

// One registered attempt as the screen sees it (a `PairingSession` in the real services).
class PairingAttempt {
 public:
  virtual ~PairingAttempt() = default;
  // The QR payload text: a secret, never logged.
  virtual QString qrData() const = 0;
  // None while the phone has not answered; throws PairingExpired, PairingTampered or any other
  // failure as PairingSession::poll does.
  virtual QCoro::Task<std::optional<PairingData>> poll() = 0;
};

// A periodic timer; dropping it stops it.
class PairingTicker {
 public:
  virtual ~PairingTicker() = default;
};

struct PairingScreenServices {
  // Registers a new attempt; fails when the service cannot be reached or refuses.
  std::function<QCoro::Task<std::shared_ptr<PairingAttempt>>()> start;
  // Stores the pairing for the next start of the program; throws on failure.
  std::function<QCoro::Task<>(PairingData)> save;
  std::function<QDateTime()> now;
  std::function<std::unique_ptr<PairingTicker>(std::chrono::milliseconds every, std::function<void()> tick)> every;
  // What stands along the bottom edge (the version label and the maker's credit); none leaves it empty.
  std::function<QWidget*()> makeFooter;

  // The service at `apiHost`, "pairing_v1.bin", the wall clock and QTimer.
  static PairingScreenServices real(QUrl apiHost = defaultApiHost());
};

// A QTimer-backed ticker, the default of `every`.
std::unique_ptr<PairingTicker> qtTicker(std::chrono::milliseconds every, std::function<void()> tick);

}  // namespace bw
