// Pictures of the group info page: an admin's view with join requests (light and dark), a member's
// view, a removed user's view, the rename dialog and "Can't leave yet"; written when
// BW_SCREENSHOT_DIR names a folder.
#include <QDir>
#include <QPainter>

#include "app/screens/groups/group_info_screen.h"
#include "app/screens/groups/person_list.h"
#include "app/theme/theme_controller.h"
#include "tests/screens/profile/profile_fixture.h"

namespace bw::test {
namespace {

// Seeds a service double with one group, opens the group info page on it and turns the widgets
// into pictures. Each test goes through the same steps: seed() fills the double and loads the app
// state from it, the page is pushed and waited for, grabPage() or withDialog() composes an image,
// and save() checks it. Seeding has to come first, because the wait counts the member and request
// rows that seed() put there. The environment is registered while globals are initialised, so
// googletest knows it before the first test runs, and googletest owns it.
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new ServiceDoubleEnvironment);

// The last-seen time is counted back from now, so the age on the page stays the same on every run:
// 1500 gives 25 minutes ago, 7200 two hours. Without an age the key is left out altogether.
Json userJson(const char* id, const char* username, std::optional<int> lastSeenSecondsAgo = std::nullopt) {
  Json u = {{"id", id}, {"username", username}, {"isDeleted", false}};
  if (lastSeenSecondsAgo) {
    u["lastSeenAt"] = QDateTime::currentDateTimeUtc().addSecs(-*lastSeenSecondsAgo).toString(Qt::ISODateWithMs).toStdString();
  }
  return u;
}

Json memberJson(const Json& user, const char* role) {
  return {{"user", user}, {"role", role}, {"joinedAt", "2026-01-01T00:00:00.000Z"}};
}

class GroupInfoScreenshots : public ProfileTest {
 protected:
  void TearDown() override {
    theme.applyNow(ThemeMode::light);
    ProfileTest::TearDown();
  }
  void seed(const char* myRole, bool removed, Json settings = Json::object()) {
    Json group = {{"id", "g1"}, {"name", "Weekend hikers"}, {"joinedAt", "2026-01-01T00:00:00.000Z"},
                  {"inviteCode", "HK7Q-2MWP"}};
    // Merged after the defaults, so a setting can add a key, as allowMemberRename does, or replace
    // one.
    for (auto& [k, v] : settings.items()) group[k] = v;
    Json me = memberJson(userJson("u-me", "me"), myRole);
    // A removed user keeps their entry and gains a removal time; the page then lists four people
    // instead of five.
    if (removed) me["removedAt"] = "2026-02-01T00:00:00.000Z";
    Json ana = userJson("u-ana", "ana");
    // The number ties Ana to her contact name: it must equal the contactNames key set below.
    ana["phone"] = "+381600000011";
    const Json marko = userJson("u-marko", "marko", 1500),
               jelena = userJson("u-jelena", "jelena", 7200), luka = userJson("u-luka", "luka");
    Json pending = Json::array();
    // Requests exist just for an admin who is still in the group. Of the two, one carries an
    // inviter and one doesn't, so both forms of row get into the picture.
    if (!removed && std::string(myRole) == "ADMIN") {
      pending.push_back({{"user", userJson("u-sara", "sara")}, {"requestedAt", "2026-01-02T00:00:00.000Z"}});
      pending.push_back({{"user", userJson("u-petar", "petar")}, {"requestedAt", "2026-01-02T00:00:00.000Z"},
                         {"invitedBy", marko}});
    }
    service().seed({{"users", {{"u-ana", ana}, {"u-marko", marko}, {"u-jelena", jelena}, {"u-luka", luka},
                               {"u-sara", userJson("u-sara", "sara")}, {"u-petar", userJson("u-petar", "petar")}}},
                    {"groups",
                     {{"g1",
                       {{"group", group},
                        {"members", Json::array({me, memberJson(ana, "ADMIN"), memberJson(marko, "MEMBER"),
                                                 memberJson(jelena, "MEMBER"), memberJson(luka, "MEMBER")})},
                        {"pending", pending},
                        {"readUpTo", Json::object()}}}}}});
    service().control(QStringLiteral("presence"), {{"userId", "u-ana"}, {"online", true}});
    // Ana is a contact, the others show their user names.
    state->contactNames[QStringLiteral("+381600000011")] = QStringLiteral("Ana Petrović");
    // Both loads are awaited, so the state is filled before a test builds the page.
    await(state->loadGroups());
    await(state->loadGroupMembers(QStringLiteral("g1")));
  }
  // Waits until the page has settled. A timeout is recorded with EXPECT, since ASSERT can't be
  // used in a function that returns a value; the screen is returned either way.
  GroupInfoScreen* open(int requests, std::size_t members = 5) {
    auto* screen = push(new GroupInfoScreen(context(), QStringLiteral("g1")), {720, 1500});
    EXPECT_TRUE(waitUntil([&] {
      auto* list = screen->findChild<PersonList*>(QStringLiteral("groupMembers"));
      auto* pending = screen->findChild<PersonList*>(QStringLiteral("groupRequests"));
      const auto& rows = list->rows();
      // A hidden request list counts as 0 whatever it holds. Waiting for an "Online" row as well
      // keeps the picture from being taken before Ana's presence has reached the list.
      return rows.size() == members && int(pending->isVisibleTo(screen) ? pending->rows().size() : 0) == requests &&
             std::any_of(rows.begin(), rows.end(), [](const PersonListRow& r) { return r.subtitle == QStringLiteral("Online"); });
    }));
    return screen;
  }
  QImage grab() {
    QCoreApplication::processEvents();
    QTest::qWait(50);
    return navigator->grab().toImage();
  }
  // The page's content only: its bar and the column, cut below the last button.
  QImage grabPage(GroupInfoScreen* screen) {
    const QImage all = grab();
    auto* leave = screen->findChild<QWidget*>(QStringLiteral("groupLeave"));
    auto* clear = screen->findChild<QWidget*>(QStringLiteral("groupClear"));
    // Picks where to cut: 24 pixels under the leave button if it shows, 16 under the member list
    // if neither button shows, and otherwise the full height.
    QWidget* last = leave->isVisibleTo(screen) ? leave : nullptr;
    int bottom = all.height();
    if (!last && !clear->isVisibleTo(screen)) {
      auto* members = screen->findChild<QWidget*>(QStringLiteral("groupMembers"));
      // The image is of the navigator, so the widget's lower edge has to be mapped into the
      // navigator's coordinates.
      bottom = members->mapTo(navigator.get(), QPoint(0, members->height())).y() + 16;
    } else if (last) {
      bottom = last->mapTo(navigator.get(), QPoint(0, last->height())).y() + 24;
    }
    // Capped at the image height, as QImage::copy would fill rows past the edge with blank pixels.
    return all.copy(0, 0, all.width(), std::min(all.height(), bottom));
  }
  // The page with `dialog` over it, as the window shows a window-modal dialog.
  QImage withDialog(QDialog* dialog) {
    // The dialog is a window of its own and so is missing from the page's grab; it is grabbed
    // apart and painted on.
    QImage page = grab();
    const QImage over = dialog->grab().toImage();
    QPainter p(&page);
    p.fillRect(page.rect(), QColor(0, 0, 0, 90));
    // Centred across, with a third of the spare height above: a 360 by 220 dialog on a 720 by 760
    // page lands at 180, 180.
    p.drawImage((page.width() - over.width()) / 2, (page.height() - over.height()) / 3, over);
    return page;
  }
  static void save(const QImage& image, const char* name) {
    EXPECT_FALSE(image.isNull());
    const QString out = qEnvironmentVariable("BW_SCREENSHOT_DIR");
    // QImage::save creates no folders, so the named one must exist or the test fails.
    if (!out.isEmpty()) EXPECT_TRUE(image.save(QDir(out).filePath(QString::fromLatin1(name))));
  }
  // A null name accepts any visible dialog. The result is null when the wait runs out, so callers
  // must check it.
  static QDialog* shownDialog(const char* name) {
    QDialog* found = nullptr;
    waitUntil([&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && (!name || d->objectName() == QLatin1String(name))) found = d;
      }
      return found != nullptr;
    });
    return found;
  }
};

TEST_F(GroupInfoScreenshots, TheAdminsViewWithRequestsInBothThemes) {
  for (const auto& [mode, file] : {std::pair{ThemeMode::light, "group_info_admin_light.png"},
                                   std::pair{ThemeMode::dark, "group_info_admin_dark.png"}}) {
    theme.applyNow(mode);
    seed("ADMIN", false);
    GroupInfoScreen* screen = open(2);
    save(grabPage(screen), file);
    navigator->pop();
    QCoreApplication::processEvents();
  }
}

TEST_F(GroupInfoScreenshots, TheMembersAndTheRemovedUsersViews) {
  seed("MEMBER", false, {{"allowMemberRename", true}});
  GroupInfoScreen* member = open(0);
  save(grabPage(member), "group_info_member.png");
  navigator->pop();
  seed("MEMBER", true);
  // Five members are seeded, and the removed user's own entry isn't listed.
  GroupInfoScreen* removed = open(0, 4);
  save(grabPage(removed), "group_info_removed.png");
}

TEST_F(GroupInfoScreenshots, TheRenameDialogAndCantLeaveYet) {
  seed("ADMIN", false);
  // Ana is a member here, so the user is the only admin.
  Json groups = service().world()["groups"];
  // Index 1 is Ana, because seed() puts the user's own entry first.
  groups["g1"]["members"][1]["role"] = "MEMBER";
  service().seed({{"groups", groups}});
  // The state still holds the roles loaded by seed(), so the members are fetched again before the
  // page is built.
  await(state->loadGroupMembers(QStringLiteral("g1")));
  auto* screen = push(new GroupInfoScreen(context(), QStringLiteral("g1")), {720, 760});
  ASSERT_TRUE(waitUntil([&] { return screen->findChild<PersonList*>(QStringLiteral("groupMembers"))->rows().size() == 5; }));
  screen->findChild<QAbstractButton*>(QStringLiteral("groupRename"))->click();
  QDialog* rename = shownDialog("renameGroupDialog");
  ASSERT_TRUE(rename);
  QTest::qWait(50);
  save(withDialog(rename), "group_info_rename.png");
  // This dialog has to be gone before the next one is looked up, because that lookup takes any
  // visible dialog.
  rename->reject();
  QCoreApplication::processEvents();
  QTest::qWait(50);
  button(screen, "groupLeave")->click();
  QDialog* notice = shownDialog(nullptr);
  ASSERT_TRUE(notice);
  QTest::qWait(50);
  save(withDialog(notice), "group_info_cant_leave.png");
  notice->findChild<QPushButton*>(QStringLiteral("noticeOk"))->click();
}

}  // namespace
}  // namespace bw::test
