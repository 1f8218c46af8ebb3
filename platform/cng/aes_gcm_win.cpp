// The CngAesGcm contract on CNG: bcrypt.dll from System32 only, its functions looked up at run
// time so that a missing DLL or export is CngUnavailable and not a failure to start.
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstring>

#include "platform/cng/aes_gcm_cng.h"

namespace bw::platform {

namespace {

// Encrypts and decrypts with AES-GCM through a CNG key handle that lives as long as its backend
// object. The constructor takes the function table from bcrypt(), opens a provider, switches it to
// GCM and only then makes the key. Each seal or open first runs prepare, which loads the shared
// buffers, nonce and _info, and then makes a single CNG call on them, so calls on one object must
// not overlap. A tag mismatch has its own exception; other failing statuses become CngUnavailable,
// naming the step.
constexpr LONG kAuthTagMismatch = static_cast<LONG>(0xC000A002u);

struct Bcrypt {
  decltype(&BCryptOpenAlgorithmProvider) openAlgorithmProvider = nullptr;
  decltype(&BCryptSetProperty) setProperty = nullptr;
  decltype(&BCryptGenerateSymmetricKey) generateSymmetricKey = nullptr;
  decltype(&BCryptEncrypt) encrypt = nullptr;
  decltype(&BCryptDecrypt) decrypt = nullptr;
  decltype(&BCryptDestroyKey) destroyKey = nullptr;
  decltype(&BCryptCloseAlgorithmProvider) closeAlgorithmProvider = nullptr;
};

// The cast to ULONG prints the status as its bit pattern and not as a negative number: a failed
// load with error 5 gives "load 0x5".
std::string step(const char* name, LONG status) {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%lX", static_cast<unsigned long>(static_cast<ULONG>(status)));
  return std::string(name) + " 0x" + hex;
}

template <typename F>
void lookUp(HMODULE module, const char* name, F& slot) {
  FARPROC proc = GetProcAddress(module, name);
  if (!proc) throw CngUnavailable(std::string("missing ") + name);
  slot = reinterpret_cast<F>(reinterpret_cast<void*>(proc));
}

// Cached per worker thread; a failed load caches nothing, so the next use tries again.
const Bcrypt& bcrypt() {
  thread_local bool loaded = false;
  thread_local Bcrypt table;
  if (loaded) return table;
  HMODULE module = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) throw CngUnavailable(step("load", static_cast<LONG>(GetLastError())));
  // Filled apart from the cached table: a lookup that throws halfway leaves loaded false and never
  // exposes a table with null entries.
  Bcrypt fresh;
  lookUp(module, "BCryptOpenAlgorithmProvider", fresh.openAlgorithmProvider);
  lookUp(module, "BCryptSetProperty", fresh.setProperty);
  lookUp(module, "BCryptGenerateSymmetricKey", fresh.generateSymmetricKey);
  lookUp(module, "BCryptEncrypt", fresh.encrypt);
  lookUp(module, "BCryptDecrypt", fresh.decrypt);
  lookUp(module, "BCryptDestroyKey", fresh.destroyKey);
  lookUp(module, "BCryptCloseAlgorithmProvider", fresh.closeAlgorithmProvider);
  table = fresh;
  loaded = true;
  return table;
}

class CngBackendWin final : public CngBackend {
 public:
  // A constructor that throws never reaches the destructor, so each failure after the provider is
  // open closes _alg by hand. _api refers to the constructing thread's table, which ties the
  // object to that thread's lifetime.
  explicit CngBackendWin(ByteView key) : _api(bcrypt()) {
    NTSTATUS status = _api.openAlgorithmProvider(&_alg, BCRYPT_AES_ALGORITHM, nullptr, 0);
    if (status != 0) throw CngUnavailable(step("open", status));
    static const wchar_t kGcm[] = BCRYPT_CHAIN_MODE_GCM;
    // The property size is in bytes and includes the terminating null, which sizeof on the array
    // covers.
    status = _api.setProperty(_alg, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(kGcm)),
                              sizeof kGcm, 0);
    if (status != 0) {
      _api.closeAlgorithmProvider(_alg, 0);
      throw CngUnavailable(step("gcm", status));
    }
    // CNG takes the key through a non-const pointer, hence the copy. It is wiped before the status
    // is looked at, so the failure path clears it too.
    Bytes secret(key.begin(), key.end());
    status = _api.generateSymmetricKey(_alg, &_key, nullptr, 0, secret.data(), static_cast<ULONG>(secret.size()), 0);
    SecureZeroMemory(secret.data(), secret.size());
    if (status != 0) {
      _api.closeAlgorithmProvider(_alg, 0);
      throw CngUnavailable(step("key", status));
    }
  }
  ~CngBackendWin() override {
    // The key goes before the provider it was made from.
    _api.destroyKey(_key);
    _api.closeAlgorithmProvider(_alg, 0);
  }

  CngSealed seal(ByteView nonce, ByteView plaintext) override {
    prepare(nonce, plaintext);
    ULONG length = static_cast<ULONG>(plaintext.size());
    // The IV arguments stay null because the nonce travels in _info; CNG writes the tag to _tag
    // through the same structure.
    NTSTATUS status = _api.encrypt(_key, _in.data(), length, &_info, nullptr, 0, _out.data(), length, &_result, 0);
    if (status != 0) throw CngUnavailable(step("encrypt", status));
    CngSealed sealed;
    sealed.ciphertext.assign(_out.begin(), _out.begin() + plaintext.size());
    std::memcpy(sealed.tag.data(), _tag, 16);
    return sealed;
  }

  Bytes open(ByteView nonce, ByteView ciphertext, const GcmTag& tag) override {
    prepare(nonce, ciphertext);
    std::memcpy(_tag, tag.data(), 16);
    ULONG length = static_cast<ULONG>(ciphertext.size());
    NTSTATUS status = _api.decrypt(_key, _in.data(), length, &_info, nullptr, 0, _out.data(), length, &_result, 0);
    // Thrown before anything is copied from _out, so the caller gets no bytes whose tag did not
    // match.
    if (status == kAuthTagMismatch) throw CngAuthenticationFailed();
    if (status != 0) throw CngUnavailable(step("decrypt", status));
    return Bytes(_out.begin(), _out.begin() + ciphertext.size());
  }

 private:
  // The buffers only grow, so the segments of one blob reuse them.
  void prepare(ByteView nonce, ByteView input) {
    // At least one byte, so data() is a real pointer even for empty input; the length given to CNG
    // is still 0. After a 4096-byte segment, a 100-byte one keeps the larger buffers, which is why
    // callers pass and copy back the input's size, not the buffer's.
    std::size_t need = input.size() < 1 ? 1 : input.size();
    if (_in.size() < need) {
      _in.assign(need, 0);
      _out.assign(need, 0);
    }
    if (!input.empty()) std::memcpy(_in.data(), input.data(), input.size());
    std::memcpy(_nonce, nonce.data(), 12);
    // The macro clears the structure and sets its size and version, so the pointers must be filled
    // in after it, on every call.
    BCRYPT_INIT_AUTH_MODE_INFO(_info);
    _info.pbNonce = _nonce;
    _info.cbNonce = 12;
    _info.pbTag = _tag;
    _info.cbTag = 16;
  }

  const Bcrypt& _api;
  BCRYPT_ALG_HANDLE _alg = nullptr;
  BCRYPT_KEY_HANDLE _key = nullptr;
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO _info{};
  UCHAR _nonce[12]{};
  UCHAR _tag[16]{};
  ULONG _result = 0;
  Bytes _in, _out;
};

}  // namespace

std::unique_ptr<CngBackend> makeSystemCngBackend(ByteView key) { return std::make_unique<CngBackendWin>(key); }

}  // namespace bw::platform
