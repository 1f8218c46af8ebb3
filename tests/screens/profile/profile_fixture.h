#pragma once
// The profile and safety-number pages over the real central state and engine against the service
// double, pushed on a navigator of their own or opened through the home shell.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/screens/profile/profile_icons.h"
#include "app/screens/profile/safety_number_screen.h"
#include "app/screens/profile/user_profile_screen.h"
#include "app/widgets/notice_dialog.h"
#include "tests/screens/chat/chat_e2e_fixture.h"

namespace bw::test {

class ProfileTest : public ChatE2eTest {
 protected:
  void SetUp() override {
    ChatE2eTest::SetUp();
    // The engine pins the own phone's key once it has fetched it.
    ASSERT_TRUE(waitUntil([&] { return bool(state->e2ee->phoneIdentityOf(QStringLiteral("u-me"))); }, 15s));
  }

  static ZevovoDoze person(const char* id, std::optional<QString> username = std::nullopt,
                           std::optional<QString> phone = std::nullopt, bool deleted = false) {
    ZevovoDoze::Fields f;
    f.id = QString::fromLatin1(id);
    f.username = std::move(username);
    f.phone = std::move(phone);
    f.isDeleted = deleted;
    return ZevovoDoze(f);
  }
  static ZevovoDoze bob() { return person("u-bob", QStringLiteral("bob"), QStringLiteral("+381600000002")); }

  ProfileContext context() const {
    ProfileContext c;
    c.central = state.get();
    c.startCall = startCall;
    return c;
  }
  // A navigator of its own with a first page under the pushed one.
  template <class Page>
  Page* push(Page* page, QSize size = {720, 760}) {
    if (!navigator) {
      navigator = std::make_unique<Navigator>();
      navigator->resize(size);
      navigator->push(new QWidget);
      navigator->show();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(navigator.get()));
    }
    navigator->push(page);
    QCoreApplication::processEvents();
    return page;
  }
  SafetyNumberScreen* openSafety(const ZevovoDoze& user) {
    auto* screen = push(new SafetyNumberScreen(state.get(), user));
    EXPECT_TRUE(waitUntil([&] { return !screen->loading(); }, 20s));
    return screen;
  }
  // What the double's phone of `userId` shows for the chat with `other`.
  static QString phoneNumber(const char* userId = "u-me", const char* other = "u-bob") {
    const Json reply = service().control(QStringLiteral("safetyNumber"), {{"userId", userId}, {"otherUserId", other}});
    return QString::fromStdString(reply.value("digits", std::string()));
  }
  static QString labelText(QWidget* page, const char* name) {
    auto* label = page->findChild<QLabel*>(QString::fromLatin1(name));
    return label && label->isVisibleTo(page) ? label->text() : QString();
  }
  static QPushButton* button(QWidget* page, const char* name) {
    return page->findChild<QPushButton*>(QString::fromLatin1(name));
  }
  static bool shown(QWidget* page, const char* name) {
    QWidget* w = page->findChild<QWidget*>(QString::fromLatin1(name));
    return w && w->isVisibleTo(page);
  }
  // The notice shown over `context` now, waited for; its title and message.
  static std::pair<QString, QString> waitNotice(QWidget* context) {
    QDialog* notice = nullptr;
    EXPECT_TRUE(waitUntil([&] { return (notice = currentNotice(context)) != nullptr; }));
    if (!notice) return {};
    std::pair<QString, QString> out{notice->findChild<QLabel*>(QStringLiteral("noticeTitle"))->text(),
                                    notice->findChild<QLabel*>(QStringLiteral("noticeMessage"))->text()};
    notice->findChild<QPushButton*>(QStringLiteral("noticeOk"))->click();
    return out;
  }
  // The confirmation dialog open over the navigator now, waited for.
  QDialog* waitQuestion() {
    QDialog* dialog = nullptr;
    EXPECT_TRUE(waitUntil([&] {
      for (QDialog* d : allDialogs()) {
        if (d->isVisible() && d->findChild<QPushButton*>(QStringLiteral("noticeConfirm"))) dialog = d;
      }
      return dialog != nullptr;
    }));
    return dialog;
  }
  static QList<QDialog*> allDialogs() {
    QList<QDialog*> out;
    for (QWidget* w : QApplication::allWidgets()) {
      if (auto* d = qobject_cast<QDialog*>(w)) out.append(d);
    }
    return out;
  }
  // The relay events of `name` the computer sent for `userId` since the last reset.
  static int sentFor(const char* name, const char* userId) {
    int n = 0;
    const Json log = service().control(QStringLiteral("relayLog"))["log"];
    for (const Json& entry : log) {
      if (entry.value("type", "") == "event" && entry.value("event", "") == name && entry["args"].size() > 0 &&
          entry["args"][0].value("userId", "") == userId) {
        ++n;
      }
    }
    return n;
  }

  struct PlacedCall {
    QString userId;
    CallKind kind;
  };
  std::vector<PlacedCall> placed;
  std::function<QCoro::Task<>(QWidget*, ZevovoDoze, CallKind)> startCall;
};

}  // namespace bw::test
