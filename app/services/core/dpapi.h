#pragma once
// The one data-protection facility of every protected file: the pairing, the cache, the key store
// and the message store. Both calls run to completion before they return.

#include <QByteArray>

namespace bw {

// Throws StateError("DPAPI protect failed").
QByteArray dpapiProtect(const QByteArray& bytes);

// Throws StateError("DPAPI unprotect failed") for a blob that is damaged, truncated, foreign or
// protected with another entropy; never yields bytes from such a blob.
QByteArray dpapiUnprotect(const QByteArray& bytes);

}  // namespace bw
