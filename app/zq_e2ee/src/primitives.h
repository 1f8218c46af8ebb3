#pragma once
// Thin wrappers over libsodium and OpenSSL for the primitives the protocol uses. No primitive is implemented here.

#include <optional>

#include "app/zq_e2ee/src/bytes.h"

namespace bw::e2ee {

// X25519 public key of a 32-byte private key (clamped inside the primitive).
Bytes x25519PublicKey(ByteView priv);
// X25519 agreement; std::nullopt when a key has the wrong length or the result is all zeros (a low-order peer key).
std::optional<Bytes> x25519(ByteView priv, ByteView pub);

Bytes hmacSha256(ByteView key, ByteView data);
Bytes sha256(ByteView data);
Bytes sha512(ByteView data);

// RFC 5869 HKDF over HMAC-SHA-256 (OpenSSL). An empty salt stands for 32 zero bytes.
Bytes hkdfSha256(ByteView ikm, ByteView salt, ByteView info, size_t length);

// AES-256-GCM with a 12-byte nonce: ciphertext followed by the 16-byte tag.
Bytes aes256GcmSeal(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad);
// std::nullopt when the data is shorter than a tag or the tag does not verify.
std::optional<Bytes> aes256GcmOpen(ByteView key, ByteView nonce, ByteView sealed, ByteView aad);

// Plain Ed25519 verification (libsodium); false on any bad input.
bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature);

}  // namespace bw::e2ee
