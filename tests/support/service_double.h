#pragma once
// The service double (tests/service) for C++ tests: one node process per test program, started
// by a gtest environment and always ended with it, and the control calls that tests drive it by
// (tests/support/service_double_core.h). A failed control call fails the running test.
//
// In a test program:  static auto* const kDouble =
//     ::testing::AddGlobalTestEnvironment(new bw::test::ServiceDoubleEnvironment);
// and in each test's SetUp: bw::test::ServiceDouble::instance().reset();

#include <gtest/gtest.h>

#include "tests/support/service_double_core.h"

namespace bw::test {

class ServiceDoubleEnvironment : public ::testing::Environment {
 public:
  ServiceDoubleEnvironment();
  void SetUp() override;
  void TearDown() override;
};

}  // namespace bw::test
