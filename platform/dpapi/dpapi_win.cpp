// CryptProtectData / CryptUnprotectData of crypt32, looked up once and kept for the run.

#include "platform/dpapi/dpapi.h"

#include <windows.h>
#include <dpapi.h>

#include <cstring>
#include <mutex>

namespace bw::platform {
namespace {

using ProtectFn = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB*);
using UnprotectFn = BOOL(WINAPI*)(DATA_BLOB*, LPWSTR*, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB*);
using LocalFreeFn = HLOCAL(WINAPI*)(HLOCAL);

struct Bindings {
  ProtectFn protect = nullptr;
  UnprotectFn unprotect = nullptr;
  LocalFreeFn localFree = nullptr;
};

// GetProcAddress returns a generic pointer; the detour through void* says the cast is meant.
template <typename Fn>
Fn procAddress(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const Bindings& bindings() {
  static Bindings b;
  static std::once_flag once;
  std::call_once(once, [] {
    // System32 only: a crypt32.dll planted beside the executable must never be picked up.
    HMODULE crypt32 = LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE kernel32 = LoadLibraryExW(L"kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (crypt32) {
      b.protect = procAddress<ProtectFn>(crypt32, "CryptProtectData");
      b.unprotect = procAddress<UnprotectFn>(crypt32, "CryptUnprotectData");
    }
    if (kernel32) b.localFree = procAddress<LocalFreeFn>(kernel32, "LocalFree");
  });
  return b;
}

bool run(const Bytes& in, std::string_view entropy, bool protect, Bytes& out) {
  out.clear();
  const Bindings& b = bindings();
  if (!b.protect || !b.unprotect || !b.localFree) return false;

  // An empty input still needs a valid pointer; its count stays 0.
  Bytes input = in.empty() ? Bytes(1, 0) : in;
  Bytes entropyBytes(entropy.begin(), entropy.end());
  DATA_BLOB inBlob{static_cast<DWORD>(in.size()), input.data()};
  DATA_BLOB entropyBlob{static_cast<DWORD>(entropyBytes.size()), entropyBytes.data()};
  DATA_BLOB outBlob{0, nullptr};

  const DWORD flags = CRYPTPROTECT_UI_FORBIDDEN;
  BOOL ok = protect ? b.protect(&inBlob, nullptr, &entropyBlob, nullptr, nullptr, flags, &outBlob)
                    : b.unprotect(&inBlob, nullptr, &entropyBlob, nullptr, nullptr, flags, &outBlob);
  SecureZeroMemory(input.data(), input.size());
  if (!ok) return false;
  out.assign(outBlob.pbData, outBlob.pbData + outBlob.cbData);
  if (!protect) SecureZeroMemory(outBlob.pbData, outBlob.cbData);
  b.localFree(outBlob.pbData);
  return true;
}

}  // namespace

bool dpapiProtectBytes(const Bytes& plain, std::string_view entropy, Bytes& out) {
  return run(plain, entropy, true, out);
}

bool dpapiUnprotectBytes(const Bytes& blob, std::string_view entropy, Bytes& out) {
  return run(blob, entropy, false, out);
}

}  // namespace bw::platform
