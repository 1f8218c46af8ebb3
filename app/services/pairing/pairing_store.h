#pragma once
// The result of pairing and its protected file "pairing_v1.bin".

#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

#include "app/zq_e2ee/src/protocol.h"

namespace bw {

struct PairingData {
  QString token;
  QString userId;
  QString pcId;
  e2ee::Bytes d2p;
  e2ee::Bytes p2d;
  // Only in the data a poll gives; never in the file (the key store keeps the identity).
  std::optional<e2ee::LocalIdentity> identity;

  ~PairingData();
  PairingData() = default;
  PairingData(const PairingData&) = default;
  PairingData(PairingData&&) = default;
  PairingData& operator=(const PairingData&) = default;
  PairingData& operator=(PairingData&&) = default;
};

class PairingStore {
 public:
  // `path` defaults to "pairing_v1.bin" in the application-support folder.
  explicit PairingStore(QString path = {});

  // None for a missing file. An unreadable one (damaged, another user's, bad JSON, a missing or
  // malformed member) is set aside as "pairing_v1.bin.corrupt", logged, and gives none; one that
  // cannot be opened or read from the disk stays where it is and gives none.
  QCoro::Task<std::optional<PairingData>> load();
  // Replaces the file whole (unique temp file, synced, renamed); throws StateError on failure.
  QCoro::Task<> save(PairingData data);
  // Deletes the file and a copy set aside as unreadable; failures are ignored.
  QCoro::Task<> clear();

  QString path() const;

 private:
  QString _path;
};

}  // namespace bw
