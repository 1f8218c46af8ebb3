#pragma once
// Fills the window while this computer is not linked: it runs pairing attempts one after another,
// shows each attempt's QR code with a countdown, polls for the phone's answer, and stores the
// pairing and starts the central state once the answer checks out.
//
// The attempt's QR payload and the pairing data are secrets: nothing here logs them.

#include <memory>
#include <optional>

#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/screens/pairing/pairing_services.h"

class QLabel;

namespace bw {

class PairingLifecycle;
class QrCodeBox;

class PairingScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::seconds kCodeLife{180};
  static constexpr std::chrono::seconds kRetryAfter{10};
  static constexpr std::chrono::milliseconds kPollEvery{1500};
  static constexpr std::chrono::seconds kTickEvery{1};

  // `state` starts the central state with the stored pairing; not owned, outlives the screen.
  PairingScreen(PairingLifecycle* state, PairingScreenServices services, QWidget* parent = nullptr);
  ~PairingScreen() override;

  // What the screen shows now, for tests.
  bool showsCode() const;
  QString codeText() const;         // the shown attempt's payload, empty while the spinner turns
  QString statusText() const;       // the countdown or "Linking…", empty when neither is due
  QString errorText() const;        // the red line, empty when none
  // The advice to remove this computer on the phone too, empty when the last unlink was confirmed.
  QString unlinkNoticeText() const;
  bool linked() const { return _linked; }
  const QrCodeBox* codeBox() const { return _box; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent* event) override;

 private:
  QCoro::Task<> _newCode();
  QCoro::Task<> _poll();
  void _tick();
  void _rebuild();
  QCoro::Task<> _finishLinking(PairingData data);

  PairingLifecycle* _state;
  PairingScreenServices _services;

  std::shared_ptr<PairingAttempt> _session;
  std::optional<QDateTime> _expiresAt;
  std::optional<QString> _error;
  bool _linked = false;
  // The attempt whose poll is in flight. The mark is that attempt's own: a poll that never returns
  // keeps no later attempt from polling.
  std::shared_ptr<PairingAttempt> _polling;
  std::unique_ptr<PairingTicker> _pollTimer;
  std::unique_ptr<PairingTicker> _ticker;
  // Counts attempts, so an attempt start that was overtaken by a newer one is dropped.
  int _attempts = 0;

  QLabel* _title = nullptr;
  QLabel* _instructions = nullptr;
  QrCodeBox* _box = nullptr;
  QLabel* _status = nullptr;
  QLabel* _errorLine = nullptr;
  QLabel* _unlinkNotice = nullptr;
  QLabel* _note = nullptr;
};

// "New code in " and m:ss of the time left; empty when `left` is negative.
QString pairingCountdownText(std::chrono::milliseconds left);

}  // namespace bw
