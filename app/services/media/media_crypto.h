#pragma once
// Media blobs: AES-256-GCM under a fresh 32-byte key per item, in one of two forms.
//   single (plaintext up to 4194304 bytes):  nonce(12) | ciphertext | tag(16)
//   segmented (longer):  base nonce(12) | for each 4194304-byte segment: ciphertext | tag(16)
// Segment i is sealed with the base nonce whose bytes 8..11 are i, big-endian (segment 0 uses
// zeros there, not the stored bytes). The cipher is CngAesGcm; only when it reports
// CngUnavailable is the whole operation redone with the software cipher.

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

namespace bw {

inline constexpr qsizetype kMediaSegmentSize = 4194304;
inline constexpr qsizetype kMediaKeySize = 32;

struct MediaBlob {
  QByteArray blob;
  bool segmented = false;
};

// The result of an upload; copied into a message's media map as "mediaUrl", "key", "segmented".
struct UploadedMedia {
  QString url;
  QString key;  // standard base64 of the 32-byte media key
  bool segmented = false;
};

// 32 bytes from the secure random source.
QByteArray newMediaKey();

// Throws StateError for a key that is not 32 bytes.
MediaBlob encryptMediaBlob(const QByteArray& plaintext, const QByteArray& key);

// Throws StateError "Media blob too short", "Media blob truncated", "Media authentication failed"
// or "Invalid media key"; std::out_of_range for a segmented blob shorter than its nonce.
QByteArray decryptMediaBlob(const QByteArray& blob, const QByteArray& key, bool segmented);

// The same on a one-shot background worker; errors arrive as themselves.
QCoro::Task<MediaBlob> encryptMediaInBackground(QByteArray plaintext, QByteArray key);
QCoro::Task<QByteArray> decryptMediaInBackground(QByteArray blob, QByteArray key, bool segmented);

}  // namespace bw
