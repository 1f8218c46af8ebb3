#include "platform/user_verification/hello_win.h"

#include <inspectable.h>
#include <objidl.h>
#include <roapi.h>
#include <winstring.h>
#include <asyncinfo.h>

#include <atomic>
#include <memory>
#include <cstdio>
#include <utility>

// mingw-w64 has no header for the consent verifier: its interfaces are declared here from the
// platform's published interface definitions. Both results are 32-bit enumerations, so one
// declaration of IAsyncOperation<enum> and of its completion handler serves both, each with the
// interface id of its own instance.

namespace bw::hello {
namespace {

struct EnumAsyncOperation;

struct EnumCompletedHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(EnumAsyncOperation* operation, AsyncStatus status) = 0;
};

struct EnumAsyncOperation : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE put_Completed(EnumCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Completed(EnumCompletedHandler** handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResults(INT32* results) = 0;
};

// Windows.Security.Credentials.UI.IUserConsentVerifierStatics.
struct UserConsentVerifierStatics : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CheckAvailabilityAsync(EnumAsyncOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE RequestVerificationAsync(HSTRING message, EnumAsyncOperation** operation) = 0;
};

// IUserConsentVerifierInterop: the desktop form, which names the prompt's window.
struct UserConsentVerifierInterop : public IInspectable {
  virtual HRESULT STDMETHODCALLTYPE RequestVerificationForWindowAsync(HWND window, HSTRING message, REFIID riid,
                                                                      void** operation) = 0;
};

constexpr wchar_t kClassName[] = L"Windows.Security.Credentials.UI.UserConsentVerifier";
constexpr IID kStaticsId = {0xaf4f3f91, 0x564c, 0x4ddc, {0xb8, 0xb5, 0x97, 0x34, 0x47, 0x62, 0x7c, 0x65}};
constexpr IID kInteropId = {0x39e050c3, 0x4e74, 0x441a, {0x8d, 0xc0, 0xb8, 0x11, 0x04, 0xdf, 0x94, 0x9c}};
// The ids of the parameterised instances, derived by the Windows Runtime's rule from their
// signatures, e.g. "pinterface({9fc2b0bb-e446-44e2-aa61-9cab8f636af2};enum(Windows.Security.
// Credentials.UI.UserConsentVerifierAvailability;i4))".
constexpr IID kAvailabilityOperationId = {0xddd384f3, 0xd818, 0x5d83, {0xab, 0x4b, 0x32, 0x11, 0x9c, 0x28, 0x58, 0x7c}};
constexpr IID kAvailabilityHandlerId = {0x28988174, 0xace2, 0x5c15, {0xa0, 0xdf, 0x58, 0x0a, 0x26, 0xd9, 0x42, 0x94}};
constexpr IID kVerificationOperationId = {0xfd596ffd, 0x2318, 0x558f, {0x9d, 0xbe, 0xd2, 0x1d, 0xf4, 0x37, 0x64, 0xa5}};
constexpr IID kVerificationHandlerId = {0x0cffc6c9, 0x4c2b, 0x5cd4, {0xb3, 0x8c, 0x7b, 0x8d, 0xf3, 0xff, 0x5a, 0xfb}};

std::string hresultText(const char* what, HRESULT hr) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed: 0x%08lx", what, static_cast<unsigned long>(hr));
  return text;
}

// The completion handler: agile, so the platform calls it on its own thread without marshalling.
class CompletedHandler final : public EnumCompletedHandler, public IAgileObject {
 public:
  using Done = std::function<void(bool completed, INT32 result, std::string error)>;
  CompletedHandler(const IID& id, Done done) : _id(id), _done(std::move(done)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, _id)) {
      *object = static_cast<EnumCompletedHandler*>(this);
    } else if (IsEqualIID(riid, IID_IAgileObject)) {
      *object = static_cast<IAgileObject*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --_refs;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Invoke(EnumAsyncOperation* operation, AsyncStatus status) override {
    if (!_done) return S_OK;  // a second call would be the platform's fault; it is ignored
    Done done = std::exchange(_done, nullptr);
    INT32 result = 0;
    if (status != AsyncStatus::Completed || !operation) {
      done(false, 0, status == AsyncStatus::Canceled ? "cancelled" : "the request ended with an error");
      return S_OK;
    }
    const HRESULT hr = operation->GetResults(&result);
    if (FAILED(hr)) {
      done(false, 0, hresultText("GetResults", hr));
    } else {
      done(true, result, {});
    }
    return S_OK;
  }

 private:
  std::atomic<ULONG> _refs{1};
  IID _id;
  Done _done;
};

// Owns one reference; releases it when it goes.
template <typename T>
class Ref {
 public:
  Ref() = default;
  ~Ref() {
    if (_p) _p->Release();
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T** put() { return &_p; }
  void** putVoid() { return reinterpret_cast<void**>(&_p); }
  T* operator->() const { return _p; }
  T* get() const { return _p; }
  explicit operator bool() const { return _p != nullptr; }

 private:
  T* _p = nullptr;
};

class HString {
 public:
  explicit HString(const std::wstring& text) {
    _ok = SUCCEEDED(WindowsCreateString(text.c_str(), static_cast<UINT32>(text.size()), &_value));
  }
  ~HString() {
    if (_value) WindowsDeleteString(_value);
  }
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  bool ok() const { return _ok; }
  HSTRING get() const { return _value; }

 private:
  HSTRING _value = nullptr;
  bool _ok = false;
};

template <typename Factory>
HRESULT activationFactory(const IID& id, Ref<Factory>& factory) {
  HString name(kClassName);
  if (!name.ok()) return E_OUTOFMEMORY;
  return RoGetActivationFactory(name.get(), id, factory.putVoid());
}

// Calls the wrapped function at most once, from whichever thread comes first.
template <typename Fn>
class Once {
 public:
  explicit Once(Fn fn) : _fn(std::move(fn)) {}
  template <typename... Args>
  void operator()(Args&&... args) {
    if (!_called.exchange(true)) _fn(std::forward<Args>(args)...);
  }

 private:
  std::atomic<bool> _called{false};
  Fn _fn;
};

// Hands `operation`'s answer to `done` once: the platform's value when it is one of Enum's up to
// `last`, else `failure` with the reason.
template <typename Enum>
void whenAnswered(EnumAsyncOperation* operation, const IID& handlerId, std::function<void(Enum, std::string)> done,
                  Enum last, Enum failure) {
  auto once = std::make_shared<Once<std::function<void(Enum, std::string)>>>(std::move(done));
  auto* handler = new CompletedHandler(handlerId, [once, last, failure](bool completed, INT32 result, std::string why) {
    if (!completed || result < 0 || result > static_cast<INT32>(last)) {
      (*once)(failure, why.empty() ? std::string("an answer the platform does not define") : why);
    } else {
      (*once)(static_cast<Enum>(result), std::string());
    }
  });
  const HRESULT hr = operation->put_Completed(handler);
  handler->Release();  // the operation holds its own reference now, or none
  if (FAILED(hr)) (*once)(failure, hresultText("put_Completed", hr));
}

}  // namespace

void checkAvailability(AvailabilityDone done) {
  Ref<UserConsentVerifierStatics> statics;
  HRESULT hr = activationFactory(kStaticsId, statics);
  if (FAILED(hr) || !statics) {
    done(Availability::unavailable, hresultText("RoGetActivationFactory", hr));
    return;
  }
  Ref<EnumAsyncOperation> operation;
  hr = statics->CheckAvailabilityAsync(operation.put());
  if (FAILED(hr) || !operation) {
    done(Availability::unavailable, hresultText("CheckAvailabilityAsync", hr));
    return;
  }
  whenAnswered(operation.get(), kAvailabilityHandlerId, std::move(done), Availability::deviceBusy,
               Availability::unavailable);
}

void requestVerification(HWND window, const std::wstring& message, VerificationDone done) {
  Ref<UserConsentVerifierInterop> interop;
  HRESULT hr = activationFactory(kInteropId, interop);
  if (FAILED(hr) || !interop) {
    done(Verification::failed, hresultText("RoGetActivationFactory", hr));
    return;
  }
  HString text(message);
  if (!text.ok()) {
    done(Verification::failed, "no memory for the message");
    return;
  }
  Ref<EnumAsyncOperation> operation;
  hr = interop->RequestVerificationForWindowAsync(window, text.get(), kVerificationOperationId, operation.putVoid());
  if (FAILED(hr) || !operation) {
    done(Verification::failed, hresultText("RequestVerificationForWindowAsync", hr));
    return;
  }
  whenAnswered(operation.get(), kVerificationHandlerId, std::move(done), Verification::canceled,
               Verification::failed);
}

}  // namespace bw::hello
