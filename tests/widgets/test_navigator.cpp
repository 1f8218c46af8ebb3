// The page stack's awaited pages: the value a page ends with, and no value for every other way out.
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/widgets/navigator.h"
#include "tests/support/qt_test.h"

namespace bw {
namespace {

// A page with a button deep inside, as a picker's row would be.
QWidget* pickerPage(QPushButton** button) {
  // The page has no parent yet, and the button sits two levels below it, so finishing from the
  // button means walking up through more than one parent.
  auto* page = new QWidget();
  auto* inner = new QWidget(page);
  *button = new QPushButton(QStringLiteral("pick"), inner);
  return page;
}

// Each test starts at depth 1 with a plain first page, so an awaited page brings the depth to 2.
class NavigatorTest : public ::testing::Test {
 protected:
  NavigatorTest() {
    navigator = new Navigator();
    navigator->push(new QLabel(QStringLiteral("first")));
    navigator->resize(400, 300);
    navigator->show();
  }
  // A test that deletes the navigator itself sets the pointer to null, which makes this delete
  // harmless.
  ~NavigatorTest() override { delete navigator; }
  Navigator* navigator;
};

TEST_F(NavigatorTest, APageEndsWithItsValueFromAnyWidgetInsideIt) {
  QPushButton* button = nullptr;
  QWidget* page = pickerPage(&button);
  auto waiting = pushForResult<QString>(navigator, page);
  // Turns null when the page is destroyed, which lets the end of the test check that a finished
  // page is not leaked.
  QPointer<QWidget> alive(page);
  EXPECT_EQ(navigator->depth(), 2);
  EXPECT_EQ(navigator->currentWidget(), page);
  // A page pushed over it goes too.
  navigator->push(new QLabel(QStringLiteral("above")));
  EXPECT_TRUE(Navigator::finishPage(button, QStringLiteral("Ana")));
  EXPECT_EQ(navigator->depth(), 1);
  // The button must still exist here, so the page may not be destroyed inside finishPage. The
  // second value is refused and the waiter keeps the first.
  EXPECT_FALSE(Navigator::finishPage(button, QStringLiteral("late")));
  EXPECT_EQ(test::await(std::move(waiting)), std::optional<QString>(QStringLiteral("Ana")));
  EXPECT_TRUE(test::waitUntil([&] { return alive.isNull(); }));
}

TEST_F(NavigatorTest, EveryOtherWayOutGivesNone) {
  // Each entry takes the page off differently. They share one navigator, so each must bring the
  // depth back to 1 for the next round.
  const std::vector<std::pair<const char*, std::function<void(Navigator*, QWidget*)>>> ways = {
      {"back arrow", [](Navigator* n, QWidget*) { n->pop(); }},
      {"popToFirst", [](Navigator* n, QWidget*) { n->popToFirst(); }},
      {"setRoot", [](Navigator* n, QWidget*) { n->setRoot(new QLabel(QStringLiteral("unlinked"))); }},
      {"page deleted", [](Navigator*, QWidget* page) { delete page; }},
  };
  for (const auto& [name, leave] : ways) {
    SCOPED_TRACE(name);
    QPushButton* button = nullptr;
    QWidget* page = pickerPage(&button);
    auto waiting = pushForResult<QString>(navigator, page);
    leave(navigator, page);
    EXPECT_EQ(test::await(std::move(waiting)), std::nullopt);
    EXPECT_EQ(navigator->depth(), 1);
  }
}

TEST_F(NavigatorTest, TheWaiterResumesFromTheEventLoopNotInsideThePop) {
  QPushButton* button = nullptr;
  bool resumed = false;
  // The lambda captures nothing and takes all it needs as parameters: those are copied into the
  // coroutine's frame, while captures would vanish with the temporary lambda.
  auto waiting = [](Navigator* n, QWidget* page, bool* resumed) -> QCoro::Task<> {
    auto t = pushForResult<QString>(n, page);
    co_await std::move(t);
    *resumed = true;
  }(navigator, pickerPage(&button), &resumed);
  navigator->pop();
  // Code after pop() finishes before the waiter runs, so a waiter cannot change the stack in the
  // middle of a pop.
  EXPECT_FALSE(resumed);
  test::await(std::move(waiting));
  EXPECT_TRUE(resumed);
}

TEST_F(NavigatorTest, AValueOfAnotherTypeIsNone) {
  QPushButton* button = nullptr;
  auto waiting = pushForResult<QStringList>(navigator, pickerPage(&button));
  // An int ends a page awaited for a string list. The result is no value, not an empty list that
  // could pass for a real choice.
  Navigator::finishPage(button, 42);
  EXPECT_EQ(test::await(std::move(waiting)), std::nullopt);
}

TEST_F(NavigatorTest, FinishingAPageThatWasNotAwaitedChangesNothing) {
  auto* plain = new QPushButton(QStringLiteral("plain"));
  navigator->push(plain);
  // The page is on the stack but nobody awaits it, so it is refused and stays, leaving the depth
  // at 2.
  EXPECT_FALSE(Navigator::finishPage(plain, QStringLiteral("x")));
  EXPECT_EQ(navigator->depth(), 2);
  // Never pushed, so no navigator owns it and the test deletes it.
  auto* loose = new QPushButton(QStringLiteral("loose"));
  EXPECT_FALSE(Navigator::finishPage(loose, QStringLiteral("x")));
  delete loose;
}

TEST_F(NavigatorTest, TheNavigatorGoingEndsTheWaitWithNone) {
  QPushButton* button = nullptr;
  // The owner is the navigator's first page, deleted among its pages.
  auto waiting = pushForResult<QString>(navigator, pickerPage(&button), navigator->widget(0));
  // Owner and awaited page are destroyed in the same teardown, and the waiter must still be
  // resumed exactly as for a pop.
  delete navigator;
  navigator = nullptr;
  EXPECT_EQ(test::await(std::move(waiting)), std::nullopt);
}

TEST_F(NavigatorTest, TheOwnerGoingTakesThePageOff) {
  auto* owner = new QObject();
  QPushButton* button = nullptr;
  QWidget* page = pickerPage(&button);
  auto waiting = pushForResult<QString>(navigator, page, owner);
  navigator->push(new QLabel(QStringLiteral("above")));
  delete owner;
  // Checked before the event loop runs: deleting the owner removes the awaited page and the one
  // above it at once, from 2 extra pages to none.
  EXPECT_EQ(navigator->depth(), 1);
  EXPECT_EQ(test::await(std::move(waiting)), std::nullopt);
}

}  // namespace
}  // namespace bw
