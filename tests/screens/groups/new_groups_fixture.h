/*
 * SetUp() seeds the service, connects the state to it, fills in the own user and the contacts, and
 * shows a navigator with one page. A test then runs a flow on that navigator, using the helpers to
 * tick contacts and find dialogs. Outcomes are read from three sides: the widgets, the groups
 * listed in the state, and the request bodies the service recorded.
 */
#pragma once
// The group flows over the real central state against the service double: the own user "u-me",
// Ana and Marko with phones, kept contacts, and a navigator standing in for the window.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include "app/l10n/tr.h"
#include "app/screens/people/contact_list.h"
#include "app/screens/people/new_chat_screen.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/navigator.h"
#include "tests/screens/people/picker_steps.h"
#include "tests/state/state_fixture.h"

namespace bw::test {

class NewGroupsTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    const auto person = [](const char* id, const char* phone, const char* username) {
      return Json{{"id", id}, {"phone", phone}, {"username", username}, {"isDeleted", false}};
    };
    // Seeded before startWith(), so the users are already there when the state connects. The ids
    // and phone numbers match the contacts set further down.
    service().seed({{"users",
                     {{"u-ana", person("u-ana", "+381641234567", "ana")},
                      {"u-marko", person("u-marko", "+381651112222", "marko")},
                      {"u-luka", person("u-luka", "+381661113333", "luka")}}}});
    service().control(QStringLiteral("deviceMake"), {{"userId", "u-ana"}, {"deviceId", "phone"}});
    startWith(pairing("pc-1", true));
    waitConnected();
    state->me = ZevovoDoze({.id = QStringLiteral("u-me"), .phone = QStringLiteral("+381600000001"),
                            .username = QStringLiteral("me")});
    state->contacts = std::vector<ContactEntry>{contact("u-ana", "+381641234567", "Ana Petrović"),
                                                contact("u-marko", "+381651112222", "Marko Ilić"),
                                                contact("u-luka", "+381661113333", "Luka Jovanović")};
    // The names are keyed by phone number and must agree with the contacts. Both dereferences hold
    // because the list was just assigned and contact() sets a phone.
    for (const ContactEntry& c : *state->contacts) state->contactNames[*c.user().phone()] = c.contactName();
    navigator = std::make_unique<Navigator>();
    page = new QWidget();
    page->setObjectName(QStringLiteral("firstPage"));
    navigator->push(page);
    navigator->resize(900, 700);
    navigator->show();
    // A failure here skips the test body, which relies on visible widgets.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(navigator.get()));
  }
  void TearDown() override {
    applyAppLocale({QStringLiteral("en"), QString()});
    // The navigator and its screens are destroyed before the base class takes down the state they
    // work on.
    navigator.reset();
    StateTest::TearDown();
  }

  // Names go through UTF-8 because they hold letters such as "ć", which Latin-1 decoding would
  // garble.
  static ContactEntry contact(const char* id, const char* phone, const char* name) {
    return ContactEntry({ZevovoDoze({.id = QString::fromLatin1(id), .phone = QString::fromLatin1(phone)}),
                         QString::fromUtf8(name)});
  }
  // A group in the double's world with the own user as `myRole` and the others as members.
  static void seedGroup(const char* id, const char* name, const char* code, const char* myRole,
                        std::vector<const char*> others = {}, bool autoApprove = false) {
    const auto member = [](const char* user, const char* role) {
      return Json{{"user", {{"id", user}, {"isDeleted", false}}}, {"role", role}, {"joinedAt", "2026-01-01T00:00:00.000Z"}};
    };
    // The own user comes first with myRole; each id in others is added with the role "ADMIN".
    Json members = Json::array({member("u-me", myRole)});
    for (const char* other : others) members.push_back(member(other, "ADMIN"));
    // Starts from a copy of the groups already there, so a second call adds to them; reusing an id
    // replaces that group.
    Json groups = service().world()["groups"];
    groups[id] = {{"group", {{"id", id}, {"name", name}, {"inviteCode", code}, {"autoApprove", autoApprove},
                             {"joinedAt", "2026-01-01T00:00:00.000Z"}}},
                  {"members", members}, {"pending", Json::array()}, {"readUpTo", Json::object()}};
    service().seed({{"groups", groups}});
  }
  // Returns a copy, so call it again after the state changes. An unlisted id gives nullopt.
  std::optional<ZuvevoVovud> listedGroup(const QString& id) const {
    for (const ZuvevoVovud& g : state->groups) {
      if (g.id() == id) return g;
    }
    return std::nullopt;
  }

  // Null while another kind of page is on top.
  NewChatScreen* picker() const { return qobject_cast<NewChatScreen*>(navigator->currentWidget()); }
  // Ticks the contacts in this order and confirms the picker.
  void pickContacts(std::initializer_list<const char*> names) {
    // Waits first for the picker to open and then for its list, since a row cannot be clicked
    // before that. A failed assertion only leaves this helper, not the calling test.
    NewChatScreen* s = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (s = picker()) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return s->body() == NewChatScreen::Body::list; }));
    for (const char* name : names) clickContact(s, QString::fromUtf8(name));
    s->confirmButton()->click();
  }
  // The visible dialog holding a child named `child`.
  static QDialog* dialogWith(const char* child) {
    // Looks at the dialogs below each top-level widget and at the widget itself. The last match
    // wins, and null is returned when the wait runs out.
    QDialog* found = nullptr;
    waitUntil([&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        for (QDialog* d : w->findChildren<QDialog*>()) {
          if (d->isVisible() && d->findChild<QWidget*>(QString::fromLatin1(child))) found = d;
        }
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->findChild<QWidget*>(QString::fromLatin1(child))) {
          found = d;
        }
      }
      return found != nullptr;
    });
    return found;
  }
  static QDialog* question() { return dialogWith(kConfirmButtonName); }
  // Needs a non-null dialog, and includes the texts of hidden labels.
  static QStringList labelsOf(QDialog* d) {
    QStringList out;
    for (QLabel* l : d->findChildren<QLabel*>()) out << l->text();
    return out;
  }
  // The floating note shown now, empty when none.
  QString note() const {
    // Looks once without waiting, so a note that appears later has to be polled for. With several
    // visible, the last one found wins.
    QString text;
    for (auto* l : navigator->window()->findChildren<QLabel*>(QStringLiteral("floatingNote"))) {
      if (l->isVisible()) text = l->text();
    }
    return text;
  }
  Json bodiesTo(const std::string& method, const std::string& path) {
    // Starts as an array, so a path without requests gives an empty list and not null.
    Json out = Json::array();
    for (const Json& r : service().requestsTo(method, path)) out.push_back(r["json"]);
    return out;
  }

  // Declared before the navigator, so it outlives the widgets.
  ThemeController theme;
  std::unique_ptr<Navigator> navigator;
  QWidget* page = nullptr;
};

}  // namespace bw::test
