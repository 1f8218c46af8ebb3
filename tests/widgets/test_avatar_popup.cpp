// The avatar popup over a window: its size rule, its buttons and the confirmation of a removal.
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QPainter>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/l10n/tr.h"
#include "app/services/core/detached.h"
#include "app/widgets/avatar_popup.h"
#include "app/widgets/icon_button.h"
#include "tests/support/page_server.h"
#include "tests/support/qt_test.h"

namespace bw::test {
namespace {

// Shows a real 1000 by 600 window for popups to cover. open() starts a popup and returns its layer
// without waiting for it to close; `completed` goes up when the popup's task ends, so a test acts
// on the layer first and then waits for the count.
class AvatarPopupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(1000, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  // Opens the popup and counts when its operation completes.
  AvatarPopupLayer* open(std::function<void()> onChange = {}, std::function<void()> onRemove = {},
                         std::optional<QString> question = {}) {
    // The lambda is a temporary that is gone after this call, while the coroutine goes on. What it
    // needs is therefore passed as parameters, which live in the coroutine frame, and not
    // captured.
    detached([](QWidget* w, std::function<void()> c, std::function<void()> r, std::optional<QString> q, int* done) -> QCoro::Task<> {
      auto showing = AvatarPopup::show(w, QStringLiteral("http://127.0.0.1:9/none.jpg"), QStringLiteral("Ana Marković"),
                                       std::move(c), std::move(r), std::move(q));
      co_await std::move(showing);
      ++*done;
    }(&window, std::move(onChange), std::move(onRemove), std::move(question), &completed));
    // A closed layer waits for its deferred delete: the newest one is this popup.
    const auto layers = window.findChildren<AvatarPopupLayer*>(Qt::FindDirectChildrenOnly);
    // Null when no layer was put over the window, so callers can assert on it.
    return layers.isEmpty() ? nullptr : layers.back();
  }
  // The tool tips come in child order, so comparing the lists checks the order of the buttons as
  // well as which ones exist.
  QStringList buttons(AvatarPopupLayer* layer) {
    QStringList out;
    for (IconButton* b : layer->findChildren<IconButton*>()) out << b->toolTip();
    return out;
  }
  QDialog* confirmation() {
    QDialog* dialog = nullptr;
    // The dialog may need some turns of the event loop to appear. When the wait runs out the
    // result stays null, and the callers assert on that.
    waitUntil([&] {
      for (QDialog* d : window.findChildren<QDialog*>()) {
        if (d->isVisible()) dialog = d;
      }
      return dialog != nullptr;
    });
    return dialog;
  }
  QWidget window;
  int completed = 0;
};

TEST(AvatarPopupSide, TheSmallestOfThreeBounds) {
  // A different limit decides each case: 420 is 70 % of the height of 600, the large window stops
  // at 600 although 70 % of its height is 840, and the narrow one gets 340 of its 400 width.
  EXPECT_EQ(AvatarPopupLayer::sideFor({1000, 600}), 420);
  EXPECT_EQ(AvatarPopupLayer::sideFor({2000, 1200}), 600);
  EXPECT_EQ(AvatarPopupLayer::sideFor({400, 1000}), 340);
}

TEST_F(AvatarPopupTest, WithoutActionsOnlyCloseAndTheDimmedAreaCloses) {
  AvatarPopupLayer* layer = open();
  ASSERT_TRUE(layer);
  // Without callbacks for changing and removing, their buttons are left out.
  EXPECT_EQ(buttons(layer), QStringList{QStringLiteral("Close")});
  EXPECT_EQ(layer->geometry(), window.rect()) << "over the whole window";
  EXPECT_EQ(layer->accessibleName(), QStringLiteral("Close"));
  EXPECT_EQ(layer->findChild<QLabel*>(QStringLiteral("avatarPopupName"))->text(), QStringLiteral("Ana Marković"));
  // The picture cannot be loaded: the broken-image icon, and the buttons still work.
  ASSERT_TRUE(waitUntil([&] { return layer->pictureFailed(); }, 20s));
  // The rectangle may not have its final size at once, so the test waits for 420, the side for a
  // 1000 by 600 window, before clicking at its centre.
  ASSERT_TRUE(waitUntil([&] { return layer->pictureRect().width() == 420; }));
  // A click on the picture keeps it open; one on the dimmed area closes it.
  QTest::mouseClick(layer, Qt::LeftButton, {}, layer->pictureRect().center());
  EXPECT_EQ(completed, 0);
  // The layer may be deleted while the test waits for it to close. The guarded pointer then turns
  // null, and the check below accepts either a deleted layer or a hidden one.
  QPointer<AvatarPopupLayer> alive(layer);
  QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_TRUE(waitUntil([&] { return completed == 1; }));
  EXPECT_TRUE(!alive || !alive->isVisible());
  // The close button too.
  layer = open();
  QTest::mouseClick(layer->findChild<IconButton*>(QStringLiteral("avatarClose")), Qt::LeftButton);
  // The count is 2 because the same fixture has already seen the first popup close.
  ASSERT_TRUE(waitUntil([&] { return completed == 2; }));
}

TEST_F(AvatarPopupTest, ChangeClosesThenRuns) {
  // Starts as true, so the test also fails if the action never runs.
  bool openWhenRun = true;
  int changes = 0;
  AvatarPopupLayer* layer = open([&] {
    ++changes;
    openWhenRun = false;
    // A closed layer can still be a child of the window until its deferred delete, so visibility
    // is checked and not mere existence.
    for (auto* l : window.findChildren<AvatarPopupLayer*>()) openWhenRun = openWhenRun || l->isVisible();
  }, [] {}, QStringLiteral("Remove your profile photo?"));
  EXPECT_EQ(buttons(layer), (QStringList{QStringLiteral("Change photo"), QStringLiteral("Remove photo"), QStringLiteral("Close")}));
  QTest::mouseClick(layer->findChild<IconButton*>(QStringLiteral("avatarChange")), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return completed == 1; }));
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(openWhenRun) << "the action runs after the popup has gone";
}

TEST_F(AvatarPopupTest, ARemovalAsksFirstCancelKeepsThePopupConfirmRunsOnce) {
  struct Case {
    std::optional<QString> question;
    QString title;
  };
  // A given question becomes the dialog's title; without one the title falls back to the button's
  // words.
  for (const Case& c : {Case{QStringLiteral("Remove the group photo?"), QStringLiteral("Remove the group photo?")},
                        Case{std::nullopt, QStringLiteral("Remove photo")}}) {
    // Both rounds share one fixture, so the count starts again and the wait for 1 below belongs to
    // this popup.
    completed = 0;
    int removes = 0;
    AvatarPopupLayer* layer = open({}, [&] { ++removes; }, c.question);
    EXPECT_EQ(buttons(layer), (QStringList{QStringLiteral("Remove photo"), QStringLiteral("Close")}));
    QTest::mouseClick(layer->findChild<IconButton*>(QStringLiteral("avatarRemove")), Qt::LeftButton);
    QDialog* dialog = confirmation();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), c.title);
    auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("noticeConfirm"));
    EXPECT_EQ(confirm->text(), QStringLiteral("Remove photo"));
    EXPECT_TRUE(confirm->hasFocus() || confirm->isDefault()) << "Enter confirms";
    dialog->findChild<QPushButton*>(QStringLiteral("noticeCancel"))->click();
    // Leaves time for a removal that should not happen to show itself before the count is checked.
    spin(std::chrono::milliseconds(50));
    EXPECT_EQ(removes, 0);
    EXPECT_TRUE(layer->isVisible()) << "a cancelled removal leaves the popup open";
    QTest::mouseClick(layer->findChild<IconButton*>(QStringLiteral("avatarRemove")), Qt::LeftButton);
    dialog = confirmation();
    ASSERT_TRUE(dialog);
    dialog->findChild<QPushButton*>(QStringLiteral("noticeConfirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return completed == 1; }));
    EXPECT_EQ(removes, 1);
    // Turns the event loop so that deferred deletes from this round can run before the next popup
    // opens.
    spin(std::chrono::milliseconds(20));
  }
}

TEST_F(AvatarPopupTest, Screenshot) {
  // Writes a picture for people to look at and checks little itself, so it runs only when the
  // variable names a folder.
  const QString out = qEnvironmentVariable("BW_SCREENSHOT_DIR");
  if (out.isEmpty()) GTEST_SKIP() << "BW_SCREENSHOT_DIR names no folder";
  QImage picture(512, 512, QImage::Format_RGB32);
  picture.fill(QColor(0x3B, 0x6E, 0xA5));
  {
    // The painter's own block ends it before the image is read for saving.
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xF4, 0xD3, 0xB0));
    p.drawEllipse(QPointF(256, 200), 95, 105);
    p.drawEllipse(QPointF(256, 520), 190, 170);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  PageServer server;
  server.answers["/ana.png"] = {200, {"Content-Type: image/png"}, bytes, false};
  const QString url = server.url(QStringLiteral("/ana.png"));
  detached([](QWidget* w, QString url) -> QCoro::Task<> {
    // Empty callbacks are enough to make the change and remove buttons appear in the picture.
    auto showing = AvatarPopup::show(w, url, QStringLiteral("Ana Marković"), [] {}, [] {});
    co_await std::move(showing);
  }(&window, url));
  auto* layer = window.findChildren<AvatarPopupLayer*>().back();
  // Waits for both the loaded picture and its full size, so that the grab does not catch an
  // intermediate state.
  ASSERT_TRUE(waitUntil([&] { return layer->pictureLoaded() && layer->pictureRect().width() == 420; }, 20s));
  window.grab().toImage().save(QDir(out).filePath(QStringLiteral("avatar_popup.png")));
  // Closing lets the waiting coroutine end before the fixture destroys the window.
  layer->close();
}

TEST_F(AvatarPopupTest, FollowsTheWindowsSize) {
  AvatarPopupLayer* layer = open();
  window.resize(2000, 1200);
  // 600 is the side that sideFor gives for 2000 by 1200, so the open popup applies the same rule
  // again after a resize.
  ASSERT_TRUE(waitUntil([&] { return layer->pictureRect().width() == 600; }));
  EXPECT_EQ(layer->size(), QSize(2000, 1200));
  layer->close();
}

}  // namespace
}  // namespace bw::test
