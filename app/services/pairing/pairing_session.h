#pragma once
// One attempt to pair this computer with the user's phone: registered with the service, shown as a
// QR text, and polled until the phone has answered through the service.
//
// The attempt's key pair, pair secret, poll secret and the QR text are secrets: never log them.

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include "app/services/api/api_client.h"
#include "app/services/pairing/pairing_store.h"
#include "app/zq_e2ee/src/protocol.h"

class QNetworkAccessManager;

namespace bw {

// The service no longer knows the attempt (any poll answer but 200 and 202).
class PairingExpired : public std::runtime_error {
 public:
  PairingExpired() : std::runtime_error("Pairing expired") {}
};

// The phone's confirmation does not match: the answer is discarded.
class PairingTampered : public std::runtime_error {
 public:
  PairingTampered() : std::runtime_error("Pairing tampered") {}
};

// The QR text: "ZQPAIR1" and six fields joined by ".".
struct PairingQr {
  QString sid;
  e2ee::Bytes publicKey;
  e2ee::Bytes pairSecret;
  QString name;
  e2ee::Bytes identityKey;  // 33 bytes, encoded form
  int registrationId = 0;

  ~PairingQr();
  QString encode() const;
};

class PairingSession {
 public:
  // Every request of an attempt fails with TimeoutError once no byte moved for this long, so a
  // service that never answers cannot hold the screen.
  static constexpr std::chrono::milliseconds kTransferTimeout{15000};

  // Registers a new attempt. Fails with StateError "Could not start pairing (<status>)" when the
  // service refuses; network errors pass through. `client` is not owned and outlives the attempt.
  static QCoro::Task<std::unique_ptr<PairingSession>> start(QNetworkAccessManager* client,
                                                            QUrl apiHost = defaultApiHost(),
                                                            std::chrono::milliseconds transferTimeout = kTransferTimeout);

  // None while the phone has not answered; the pairing data once it has. Throws PairingExpired,
  // PairingTampered, network errors, or nlohmann's type error for a malformed answer.
  QCoro::Task<std::optional<PairingData>> poll();

  QString qrData() const;

  // The local host name, trimmed; "Windows PC" when blank; at most 40 characters.
  static QString _computerName(const QString& hostName);

  ~PairingSession();

  QString sid;
  e2ee::DhKeyPair keyPair;
  e2ee::Bytes publicKey;
  e2ee::Bytes pairSecret;
  QString pollSecret;
  QString name;
  e2ee::LocalIdentity identity;

 private:
  PairingSession() = default;
  QUrl _url(const QString& path) const;

  QNetworkAccessManager* _client = nullptr;
  QUrl _apiHost;
  std::chrono::milliseconds _transferTimeout = kTransferTimeout;
};

}  // namespace bw
