// Windows: the lock asks Windows Hello through UserConsentVerifier. Until that binding lands the
// verifier reports itself unavailable, so the lock cannot be turned on there.

#include "platform/user_verification/user_verifier.h"

#if defined(_WIN32)
namespace bw {

namespace {
class UnavailableVerifier final : public UserVerifier {
 public:
  QCoro::Task<bool> isAvailable() override { co_return false; }
  QCoro::Task<bool> authenticate(QString) override { co_return false; }
};
}  // namespace

std::unique_ptr<UserVerifier> makePlatformUserVerifier() { return std::make_unique<UnavailableVerifier>(); }

}  // namespace bw
#endif
