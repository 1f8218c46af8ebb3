// The question before a destructive action: red button with the focus, Enter confirms, every
// other way out answers no, and the wait always ends.
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/theme/app_colors.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/navigator.h"
#include "tests/support/qt_test.h"

namespace bw {
namespace {

// Puts one page into a Navigator and asks the question on that page's behalf. A test starts ask(),
// finds the dialog with open(), acts on it and only then awaits the answer, because the task
// cannot end before the question is settled.
class ConfirmDialogTest : public ::testing::Test {
 protected:
  ConfirmDialogTest() {
    window = new Navigator();
    page = new QWidget();
    window->push(page);
    window->resize(600, 400);
    window->show();
  }
  // A test that destroys the window itself sets the pointer to null, which makes this delete do
  // nothing.
  ~ConfirmDialogTest() override { delete window; }

  QDialog* open() {
    QDialog* found = nullptr;
    EXPECT_TRUE(test::waitUntil([&] {
      for (QDialog* d : window->findChildren<QDialog*>()) {
        if (d->isVisible()) found = d;
      }
      return found != nullptr;
    }));
    return found;
  }
  QCoro::Task<bool> ask() {
    // The message contains markup on purpose, so a test can check that its label shows the tags as
    // plain characters.
    return confirmDestructive(QPointer<QWidget>(page), QStringLiteral("Block user?"),
                              QStringLiteral("<b>Ana</b> won't be able to message or call you."), QStringLiteral("Block"));
  }

  // Members are built before the constructor body runs, so the theme exists by the time the window
  // and the page are created.
  ThemeController theme;

 public:
  Navigator* window;
  QWidget* page;
};

TEST_F(ConfirmDialogTest, TheRedButtonHoldsTheFocusAndEnterConfirms) {
  auto asking = ask();
  QDialog* d = open();
  ASSERT_TRUE(d);
  auto* confirm = d->findChild<QPushButton*>(QString::fromLatin1(kConfirmButtonName));
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->text(), QStringLiteral("Block"));
  // The window is not active offscreen; the focus it gives when it is.
  EXPECT_EQ(d->focusWidget(), confirm);
  EXPECT_TRUE(confirm->isDefault());
  EXPECT_TRUE(confirm->styleSheet().contains(QColor::fromRgba(AppColors::kDestructive).name()));
  EXPECT_EQ(QColor::fromRgba(AppColors::kDestructive), QColor(0xD6, 0x45, 0x45));
  // A peer-chosen name is never read as markup.
  bool plain = false;
  // `plain` stays false when no label holds the raw tags, so a missing message fails the test too.
  for (QLabel* label : d->findChildren<QLabel*>()) {
    if (label->text().contains(QStringLiteral("<b>Ana</b>"))) plain = label->textFormat() == Qt::PlainText;
  }
  EXPECT_TRUE(plain);
  QTest::keyClick(d->focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(test::await(std::move(asking)));
}

TEST_F(ConfirmDialogTest, EveryOtherWayOutAnswersNo) {
  // The actions get the fixture as well as the dialog because popToFirst works on the window.
  const std::vector<std::pair<const char*, std::function<void(ConfirmDialogTest*, QDialog*)>>> ways = {
      {"Cancel", [](ConfirmDialogTest*, QDialog* d) { d->findChild<QPushButton*>(QStringLiteral("noticeCancel"))->click(); }},
      {"Esc", [](ConfirmDialogTest*, QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }},
      {"closed", [](ConfirmDialogTest*, QDialog* d) { d->close(); }},
      {"popToFirst", [](ConfirmDialogTest* t, QDialog*) { t->window->popToFirst(); }},
  };
  for (const auto& [name, leave] : ways) {
    SCOPED_TRACE(name);
    // A way out can take the page off the window, so a new one is pushed whenever the page is not
    // the one on top.
    if (window->depth() == 0 || window->currentWidget() != page) {
      page = new QWidget();
      window->push(page);
    }
    auto asking = ask();
    QDialog* d = open();
    ASSERT_TRUE(d);
    leave(this, d);
    EXPECT_FALSE(test::await(std::move(asking)));
  }
}

TEST_F(ConfirmDialogTest, TheAskingPageGoingClosesTheQuestionWithNo) {
  // A second page goes on top so that pop() removes the asking page while the window and its first
  // page remain.
  page = new QWidget();
  window->push(page);
  auto asking = ask();
  ASSERT_TRUE(open());
  window->pop();
  EXPECT_FALSE(test::await(std::move(asking)));
  // The dialog itself must go as well, not just the wait; its deletion may take a turn of the
  // event loop, hence the polling.
  EXPECT_TRUE(test::waitUntil([&] { return window->findChildren<QDialog*>().isEmpty(); }));
}

TEST_F(ConfirmDialogTest, TheWindowGoingEndsTheWait) {
  auto asking = ask();
  ASSERT_TRUE(open());
  // Destroys the page and the open dialog while the question is still pending. The answer must
  // come from the task alone, since no widget is left to give it.
  delete window;
  window = nullptr;
  EXPECT_FALSE(test::await(std::move(asking)));
}

TEST_F(ConfirmDialogTest, AnAskingPageAlreadyGoneAnswersNoAtOnce) {
  // The page pointer is null from the start, so the answer has to arrive without a dialog to
  // click.
  auto asking = confirmDestructive(QPointer<QWidget>(), QStringLiteral("t"), QString(), QStringLiteral("Delete"));
  EXPECT_FALSE(test::await(std::move(asking)));
}

}  // namespace
}  // namespace bw
