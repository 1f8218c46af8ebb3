#pragma once
// The platform's own user verification: Windows Hello on Windows; on Linux the desktop's
// authentication agent, asked through polkit.

#include <memory>

#include <QString>
#include <qcoro/qcorotask.h>

namespace bw {

class UserVerifier {
 public:
  virtual ~UserVerifier() = default;
  // Whether this computer can verify the user now; false on any failure.
  virtual QCoro::Task<bool> isAvailable() = 0;
  // One prompt showing `reason`; true when the user was verified. May throw on a platform failure.
  virtual QCoro::Task<bool> authenticate(QString reason) = 0;
};

// The verifier of this platform.
std::unique_ptr<UserVerifier> makePlatformUserVerifier();

}  // namespace bw
