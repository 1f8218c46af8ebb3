// The notice dialog: its kinds, texts, link row and the user-name notice.
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/services/api/api_client.h"
#include "app/theme/theme_controller.h"
#include "app/utils/errors.h"
#include "app/widgets/notice_dialog.h"
#include "tests/support/qt_test.h"

namespace bw {
namespace {

class NoticeDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(600, 400);
    window.show();
  }
  // Polls until the window has a notice, since the dialog need not be up when the show call
  // returns its task. It uses EXPECT because ASSERT cannot be used in a function that returns a
  // value; callers check for null.
  QDialog* shown() {
    QDialog* d = nullptr;
    EXPECT_TRUE(test::waitUntil([&] { return (d = currentNotice(&window)) != nullptr; }));
    return d;
  }
  static QString textOf(QDialog* d, const char* name) {
    auto* label = d->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
  }
  // Declared before the window, so it is built first and destroyed after the window and its child
  // dialogs.
  ThemeController theme;
  QWidget window;
};

TEST_F(NoticeDialogTest, KindsTextsAndClosing) {
  struct Case {
    NoticeKind kind;
    std::optional<QString> detail;
    bool badge;
  };
  // Covers a notice with and without the second line, and shows that info is the kind without a
  // badge.
  for (const Case& c : std::vector<Case>{{NoticeKind::info, std::nullopt, false},
                                         {NoticeKind::warning, QStringLiteral("a second line"), true},
                                         {NoticeKind::error, std::nullopt, true}}) {
    // The task ends when the dialog closes, so it is held while the dialog is examined and awaited
    // after the click. Awaiting it first would wait for a click that never comes.
    auto task = showNoticeDialog(&window, QStringLiteral("Couldn't save"), QStringLiteral("Disk <b>full</b>"),
                                 {c.detail, c.kind, {}});
    QDialog* d = shown();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->property("noticeKind").toString(), noticeKindName(c.kind));
    EXPECT_EQ(textOf(d, "noticeTitle"), QStringLiteral("Couldn't save"));
    // The message contains markup on purpose: as plain text, the tags are shown as typed and a
    // file name or server text cannot format the dialog.
    EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("noticeMessage"))->textFormat(), Qt::PlainText);
    // Without a detail there must be no label at all, not an empty one that takes up room.
    EXPECT_EQ(textOf(d, "noticeDetail"), c.detail.value_or(QStringLiteral("<none>")));
    EXPECT_EQ(bool(d->findChild<QWidget*>(QStringLiteral("noticeBadge"))), c.badge);
    EXPECT_EQ(d->findChild<QWidget*>(QStringLiteral("noticeContent"))->width(), 380);
    auto* ok = d->findChild<QPushButton*>(QStringLiteral("noticeOk"));
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    // Focus depends on the window being active, which a test run may not grant, so being the
    // default button is accepted too.
    EXPECT_TRUE(ok->hasFocus() || ok->isDefault());
    ok->click();
    test::await(std::move(task));
  }
  // Escape closes it the same way.
  auto task = showErrorNotice(&window, QStringLiteral("t"), QStringLiteral("m"));
  QDialog* d = shown();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->property("noticeKind").toString(), QStringLiteral("NoticeKind.error"));
  // The await below returns only if Escape also ends the task, so a caller is not left waiting.
  QTest::keyClick(d, Qt::Key_Escape);
  test::await(std::move(task));
}

TEST_F(NoticeDialogTest, TheLinkRunsItsActionAndLeavesTheDialogOpen) {
  int taps = 0;
  // The action refers to the local counter, so the dialog is closed and its task awaited before
  // the test returns.
  auto task = showNoticeDialog(&window, QStringLiteral("Saved"), QStringLiteral("photo.jpg"),
                               {std::nullopt, NoticeKind::info, NoticeLink{ChatIcon::document, QStringLiteral("Show in folder"), [&] { ++taps; }}});
  QDialog* d = shown();
  ASSERT_TRUE(d);
  QWidget* link = d->findChild<QWidget*>(QStringLiteral("noticeLink"));
  ASSERT_TRUE(link);
  QTest::mouseClick(link, Qt::LeftButton);
  // The action runs within the click itself; no event loop turn is needed before the count is 1.
  EXPECT_EQ(taps, 1);
  EXPECT_TRUE(d->isVisible());
  d->findChild<QPushButton*>(QStringLiteral("noticeOk"))->click();
  test::await(std::move(task));
}

TEST_F(NoticeDialogTest, UsernameErrorsLookAtTheServiceText) {
  // The error is held as an exception_ptr, so one table can carry different exception types
  // without throwing them.
  struct Case {
    std::exception_ptr error;
    const char* kind;
    const char* title;
    const char* message;
  };
  // A refusal of the name becomes a warning with a fixed text, and other errors show their own
  // text. "already taken" comes as a StateError without a status, so its wording alone must
  // decide; "offline" has no such wording and stays an error.
  const std::vector<Case> cases = {
      {std::make_exception_ptr(ApiException(QStringLiteral("This username isn't available"), 409)), "NoticeKind.warning",
       "Username not available", "This username is already taken or not allowed."},
      {std::make_exception_ptr(ApiException(QStringLiteral("Error (500)"), 500)), "NoticeKind.error",
       "Couldn't change username", "Error (500)"},
      {std::make_exception_ptr(StateError("already taken")), "NoticeKind.warning", "Username not available",
       "This username is already taken or not allowed."},
      {std::make_exception_ptr(StateError("offline")), "NoticeKind.error", "Couldn't change username", "offline"},
  };
  for (const Case& c : cases) {
    auto task = showUsernameError(&window, c.error);
    QDialog* d = shown();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->property("noticeKind").toString(), QString::fromLatin1(c.kind));
    EXPECT_EQ(textOf(d, "noticeTitle"), QString::fromLatin1(c.title));
    EXPECT_EQ(textOf(d, "noticeMessage"), QString::fromLatin1(c.message));
    d->findChild<QPushButton*>(QStringLiteral("noticeOk"))->click();
    // Each dialog is gone before the next round; otherwise shown() could find the previous one.
    test::await(std::move(task));
  }
}

}  // namespace
}  // namespace bw
