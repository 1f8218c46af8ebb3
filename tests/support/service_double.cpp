/*
 * Ties the service double's process to the GoogleTest run and turns its failed control calls into
 * test failures.
 */
#include "tests/support/service_double.h"

namespace bw::test {

ServiceDoubleEnvironment::ServiceDoubleEnvironment() {
  ServiceDouble::setFailureReport([](const std::string& what) { ADD_FAILURE() << what; });
}

void ServiceDoubleEnvironment::SetUp() { ServiceDouble::instance().start(); }

void ServiceDoubleEnvironment::TearDown() { ServiceDouble::instance().stop(); }

}  // namespace bw::test
