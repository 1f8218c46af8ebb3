// Windows Hello's platform side where the platform has no consent verifier (Wine has none): each
// question is answered once, as unavailable or failed with the platform's reason, and nothing crashes.

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <future>
#include <string>

#include "platform/user_verification/hello_win.h"

namespace bw::hello {
namespace {

// Wine's ntdll exports wine_get_version and the Windows one does not, so its presence tells the
// two apart.
bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

class HelloWin : public ::testing::Test {
 protected:
  void SetUp() override {
    // COM is initialised before the skip because GoogleTest runs TearDown for a skipped test too,
    // and CoUninitialize there needs its matching call.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (!underWine()) GTEST_SKIP() << "only where the platform has no consent verifier";
  }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(HelloWin, AvailabilityIsUnavailableWithTheReason) {
  int calls = 0;
  std::promise<std::pair<Availability, std::string>> answer;
  checkAvailability([&](Availability value, std::string error) {
    // A second set_value on a promise would throw, so only the first answer is stored; later ones
    // just raise the count, which the test checks at the end.
    if (++calls == 1) answer.set_value({value, std::move(error)});
  });
  auto future = answer.get_future();
  // The wait is bounded so that an answer that does not come fails the test instead of hanging it.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto [value, error] = future.get();
  EXPECT_EQ(value, Availability::unavailable);
  EXPECT_NE(error.find("RoGetActivationFactory"), std::string::npos) << error;
  EXPECT_EQ(calls, 1);
}

TEST_F(HelloWin, AVerificationOverAWindowFailsWithoutAPrompt) {
  HWND window = CreateWindowExW(0, L"STATIC", L"Brindlewik", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  // Once with an owner window and once without: both must end in a failure with a reason.
  for (HWND over : {window, HWND(nullptr)}) {
    int calls = 0;
    std::promise<std::pair<Verification, std::string>> answer;
    requestVerification(over, L"Unlock Brindlewik", [&](Verification value, std::string error) {
      if (++calls == 1) answer.set_value({value, std::move(error)});
    });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto [value, error] = future.get();
    EXPECT_EQ(value, Verification::failed);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(calls, 1);
  }
  if (window) DestroyWindow(window);
}

}  // namespace
}  // namespace bw::hello
