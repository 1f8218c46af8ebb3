/*
 * Claims one folder from two SingleInstance objects in one process: the second claim must fail,
 * and the first object must then emit activationRequested, which the test waits for.
 */
#include <gtest/gtest.h>

#include "platform/single_instance/single_instance.h"
#include "tests/support/qt_test.h"

namespace bw {
namespace {

TEST(SingleInstance, ASecondStartBringsTheFirstForwardAndStops) {
  const QString folder = test::testRoot() + QStringLiteral("/instance");
  SingleInstance first(folder);
  ASSERT_TRUE(first.claim());
  int asked = 0;
  QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++asked; });
  {
    SingleInstance second(folder);
    EXPECT_FALSE(second.claim());
  }
  ASSERT_TRUE(test::waitUntil([&] { return asked == 1; }));
}

}  // namespace
}  // namespace bw
