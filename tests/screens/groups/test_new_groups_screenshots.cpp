// Pictures of the new chat sheet, the join dialog, both phases of the create group screen, the
// invite QR dialog and the add question, written when BW_SCREENSHOT_DIR names a folder. Dialogs
// are windows of their own, painted over the middle of the window they belong to.
#include <QDir>
#include <QPainter>

#include "app/screens/chats/chat_list_model.h"
#include "app/screens/chats/chat_list_pane.h"
#include "app/screens/groups/create_group_screen.h"
#include "app/screens/groups/group_invites.h"
#include "app/screens/groups/new_chat_sheet.h"
#include "app/screens/home/home_shell.h"
#include "app/state/central_state_views.h"
#include "app/state/dedaro_rarod.h"
#include "app/widgets/bottom_sheet.h"
#include "app/widgets/icon_button.h"
#include "tests/screens/groups/new_groups_fixture.h"

namespace bw::test {
namespace {

// Shares the seeded state and navigator of the base fixture and adds the views the home screen
// reads from. The views refer to that state, so they are made only after the groups are loaded.
class NewGroupsScreenshots : public NewGroupsTest {
 protected:
  // The order matters. The loop ends in dark mode, so the theme goes back to light first; then the
  // pages go, while the views their context points to still exist; then the views, before the base
  // fixture takes down what they were built on.
  void TearDown() override {
    theme.applyNow(ThemeMode::light);
    navigator.reset();
    views.reset();
    NewGroupsTest::TearDown();
  }
  // A null image fails the test even when no folder is set, so a plain run still checks that each
  // window can be painted.
  static void save(const QImage& image, const QString& name) {
    EXPECT_FALSE(image.isNull()) << name.toStdString();
    const QString out = qEnvironmentVariable("BW_SCREENSHOT_DIR");
    if (!out.isEmpty()) image.save(QDir(out).filePath(name));
  }
  // The window with `dialog` over its middle, the rest dimmed as the modal dialog leaves it.
  QImage withDialog(QDialog* dialog) {
    QCoreApplication::processEvents();
    QImage image = navigator->grab().toImage();
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(0, 0, 0, 90));
    const QImage front = dialog->grab().toImage();
    // A grab counts device pixels, while the painter places things in logical ones. At a ratio of
    // 2, an 800 x 400 grab is 400 x 200 logical, so in the 1100 x 720 window it lands at (350,
    // 260).
    const QSize logical = front.size() / front.devicePixelRatio();
    painter.drawImage(QPoint((navigator->width() - logical.width()) / 2, (navigator->height() - logical.height()) / 2),
                      front);
    return image;
  }

  std::unique_ptr<CentralStateViews> views;
};

TEST_F(NewGroupsScreenshots, TheSheetTheJoinDialogCreateGroupTheQrCodeAndTheAddQuestion) {
  seedGroup("g-family", "Family", "FAM1", "MEMBER", {"u-marko"});
  seedGroup("g-hike", "Weekend hike", "HIKE2", "ADMIN", {"u-ana"});
  await(state->loadGroups());
  views = std::make_unique<CentralStateViews>(*state);
  // One views object fills the first two slots and the state the last; the slots between stay
  // null.
  AppContext context{views.get(), views.get(), nullptr, nullptr, nullptr, nullptr, nullptr, state.get()};
  navigator = std::make_unique<Navigator>();
  navigator->resize(1100, 720);
  auto* home = new HomeShell(context, navigator.get());
  navigator->push(home);
  navigator->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(navigator.get()));
  auto* pane = home->findChild<ChatListPane*>();
  ASSERT_TRUE(pane);
  ASSERT_TRUE(waitUntil([&] { return pane->model().rowCount() >= 2; }, 10s));

  // Each pass closes what it opened, because the second starts again from the chat list's new chat
  // button.
  for (const auto& [mode, suffix] : {std::pair{ThemeMode::light, "light"}, std::pair{ThemeMode::dark, "dark"}}) {
    theme.applyNow(mode);
    const QString end = QStringLiteral("_%1.png").arg(QString::fromLatin1(suffix));
    pane->findChild<IconButton*>(QStringLiteral("chatListNewChat"))->click();
    QWidget* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = shownBottomSheet(QString::fromLatin1(kNewChatSheetName))) != nullptr; }));
    QCoreApplication::processEvents();
    save(navigator->grab().toImage(), QStringLiteral("new_chat_sheet") + end);

    QTest::mouseClick(sheet->findChild<QWidget*>(QStringLiteral("sheetRow:join")), Qt::LeftButton);
    QDialog* join = dialogWith("joinInviteField");
    ASSERT_TRUE(join);
    QTest::keyClicks(join->findChild<QLineEdit*>(QStringLiteral("joinInviteField")), QStringLiteral("brindlewik://join/"));
    save(withDialog(join), QStringLiteral("join_group_dialog") + end);
    // The dialog has to be gone before the create screen opens, so its closing is processed here.
    join->reject();
    QCoreApplication::processEvents();

    // QCoro tasks start at once, so the screen is already on top when the next line looks for it.
    // The task is kept, since it ends only with the page.
    QCoro::Task<std::optional<QString>> made = CreateGroupScreen::run(navigator.get(), *state);
    auto* s = qobject_cast<CreateGroupScreen*>(navigator->currentWidget());
    ASSERT_TRUE(s);
    QTest::keyClicks(s->nameField(), QStringLiteral("Book club"));
    QCoreApplication::processEvents();
    save(navigator->grab().toImage(), QStringLiteral("create_group_naming") + end);
    s->createButton()->click();
    ASSERT_TRUE(waitUntil([&] { return s->created().has_value(); }, 10s));
    // A focused field paints a blinking text cursor, which would make the picture depend on the
    // moment it was taken.
    s->nameField()->clearFocus();
    QCoreApplication::processEvents();
    save(navigator->grab().toImage(), QStringLiteral("create_group_invite") + end);

    QDialog* qr = showInviteQr(s, s->created()->name(), s->shownCode());
    save(withDialog(qr), QStringLiteral("invite_qr") + end);
    qr->accept();

    auto adding = addMembersFlow(s, *state, *s->created(), {QStringLiteral("u-me")});
    pickContacts({"Ana Petrović", "Marko Ilić"});
    QDialog* ask = question();
    ASSERT_TRUE(ask);
    save(withDialog(ask), QStringLiteral("add_members_question") + end);
    // Refusing the question ends the adding flow without a result, and the back button then ends
    // the create flow the same way, although the group was made. Both tasks are awaited so neither
    // outlives the pass.
    ask->reject();
    EXPECT_EQ(await(std::move(adding)), std::nullopt);
    s->findChild<IconButton*>(QStringLiteral("pageBack"))->click();
    EXPECT_EQ(await(std::move(made)), std::nullopt);
  }
}

}  // namespace
}  // namespace bw::test
