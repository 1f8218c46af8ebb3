#pragma once
// Windows Hello through the platform's user-consent verifier (the Windows Runtime class
// Windows.Security.Credentials.UI.UserConsentVerifier), asked from a desktop program through its
// interop interface, which takes the window that the prompt belongs to. Toolkit-free: the
// answers come back through callbacks, on a thread of the platform's pool or, when a request
// cannot even start, at once on the calling thread. The calling thread must have COM initialised.

#include <windows.h>

#include <functional>
#include <string>

namespace bw::hello {

// The platform's answers, in its own order; `unavailable` adds a platform that has no verifier at
// all or failed to answer (see the error text).
enum class Availability { available, deviceNotPresent, notConfiguredForUser, disabledByPolicy, deviceBusy, unavailable };
enum class Verification {
  verified,
  deviceNotPresent,
  notConfiguredForUser,
  disabledByPolicy,
  deviceBusy,
  retriesExhausted,
  canceled,
  failed
};

// Each `done` is called exactly once, with an error text that is empty unless the platform failed.
using AvailabilityDone = std::function<void(Availability, std::string error)>;
using VerificationDone = std::function<void(Verification, std::string error)>;

void checkAvailability(AvailabilityDone done);
// Shows the platform's prompt with `message` over `window` (a top-level window of this program).
void requestVerification(HWND window, const std::wstring& message, VerificationDone done);

}  // namespace bw::hello
