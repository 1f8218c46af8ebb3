// One service double for the whole media test program.
#include "tests/support/service_double.h"

namespace {
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new bw::test::ServiceDoubleEnvironment);
}
