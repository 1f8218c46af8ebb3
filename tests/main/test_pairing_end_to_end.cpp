// The first road of a new user against the double in its demo world: the pairing screen shows a
// code, the double's phone reads it off the rendered window, the pairing is stored, the root view
// shows the home shell, and the central state holds the demo chats with their history; a
// contact's profile and safety number then match the phone.
#include <set>

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>

#include "app/main/root_view.h"
#include "app/screens/chat/page/conversation_detail_screen.h"
#include "app/screens/home/home_shell.h"
#include "app/screens/profile/safety_number_screen.h"
#include "app/screens/profile/user_profile_screen.h"
#include "app/screens/chats/chat_list_model.h"
#include "app/screens/chats/chat_list_pane.h"
#include "app/screens/pairing/pairing_screen.h"
#include "app/services/engine/pc_message_store.h"
#include "app/state/central_state_views.h"
#include "app/state/dedaro_rarod.h"
#include "app/theme/theme_controller.h"
#include "app/utils/paths.h"
#include "app/widgets/navigator.h"
#include "tests/support/qr_reader.h"
#include "tests/support/qt_test.h"
#include "tests/support/service_double.h"

namespace bw {
namespace {

using namespace std::chrono_literals;
using test::ServiceDouble;
using Shown = RootView::Shown;

class DemoDoubleEnvironment : public test::ServiceDoubleEnvironment {
 public:
  void SetUp() override {
    ServiceDouble::instance().setExtraArguments({QStringLiteral("--demo"), test::testRoot() + QStringLiteral("/demo/world.json")});
    ServiceDoubleEnvironment::SetUp();
  }
};
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new DemoDoubleEnvironment);

std::string logText() {
  QFile file(QDir(appSupportDir()).filePath(QStringLiteral("app_log.txt")));
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

TEST(PairingEndToEnd, ThePhoneScansTheWindowAndTheDemoChatsArrive) {
  ServiceDouble& service = ServiceDouble::instance();
  const QUrl host = service.apiHost();
  ThemeController theme;
  DedaroRarodOptions options;
  options.apiHost = host;
  options.mediaHost = host;
  options.relay.apiHost = host;
  DedaroRarod state(options);
  CentralStateViews central(state);
  AppContext context{&central, &central, nullptr, nullptr, nullptr, nullptr, nullptr, &state};
  RootServices services;
  services.loadPairing = []() -> QCoro::Task<std::optional<PairingData>> { co_return std::nullopt; };
  services.checkForUpdate = []() -> QCoro::Task<std::optional<AvailableUpdate>> { co_return std::nullopt; };
  services.showUpdateDialog = [](QPointer<Navigator>, AvailableUpdate) -> QCoro::Task<> { co_return; };
  services.pairingScreen = PairingScreenServices::real(host);

  Navigator navigator;
  auto* root = new RootView(context, &navigator, services);
  navigator.push(root);
  navigator.resize(1000, 720);
  navigator.show();
  ASSERT_TRUE(test::waitUntil([&] { return root->shown() == Shown::pairing; }, 10s));
  auto* screen = root->findChild<PairingScreen*>();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(test::waitUntil([&] { return screen->showsCode(); }, 15s)) << screen->errorText().toStdString();

  // Like the phone's camera: the code is read from the picture of the window, not from the screen.
  const QStringList codes = test::readQrCodes(navigator.grab().toImage());
  ASSERT_EQ(codes.size(), 1);
  const QString sid = codes[0].split(u'.').value(1);
  const auto scanned = service.control(QStringLiteral("phoneScan"), {{"qr", codes[0].toStdString()}});
  ASSERT_EQ(scanned.value("sid", std::string()), sid.toStdString());

  ASSERT_TRUE(test::waitUntil([&] { return root->shown() == Shown::home; }, 20s));
  const auto stored = test::await(PairingStore().load());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->pcId, sid);
  EXPECT_EQ(stored->userId, QStringLiteral("u-me"));

  // The history the contacts' phones wrote once the computer had published its keys: every row
  // applied and acknowledged.
  auto historyApplied = [&] {
    const auto rows = service.control(QStringLiteral("relayRows"));
    const auto waiting = rows["waiting"].value(sid.toStdString(), ServiceDouble::Json::array());
    return waiting.empty() && rows["acked"].size() >= 16;
  };
  ASSERT_TRUE(test::waitUntil(historyApplied, 40s)) << logText();
  // The engine's pushes bring the demo chats into the home shell's chat list while it runs.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        auto* list = root->findChild<ChatListPane*>();
        return list && list->model().rowCount() == 7;
      },
      40s))
      << logText();
  ASSERT_EQ(state.conversations.size(), 5u) << logText();
  ASSERT_EQ(state.groups.size(), 2u);
  std::set<QString> contacts;
  for (const auto& conversation : state.conversations) contacts.insert(state.resolve(conversation.user()));
  EXPECT_EQ(contacts, (std::set<QString>{QStringLiteral("ana"), QStringLiteral("marko"), QStringLiteral("jelena"),
                                          QStringLiteral("stefan"), QStringLiteral("milica")}));
  std::set<QString> groups;
  for (const auto& group : state.groups) groups.insert(group.name());
  EXPECT_EQ(groups, (std::set<QString>{QStringLiteral("Family"), QStringLiteral("Weekend hike")}));

  // Every chat shows its newest message of the history as its preview.
  for (const auto& c : state.conversations) EXPECT_TRUE(c.preview()) << c.user().id().toStdString();
  for (const auto& g : state.groups) EXPECT_TRUE(g.preview()) << g.id().toStdString();
  const auto ana = std::find_if(state.conversations.begin(), state.conversations.end(),
                                [](const auto& c) { return c.user().id() == QStringLiteral("u-ana"); });
  ASSERT_NE(ana, state.conversations.end());
  ASSERT_TRUE(ana->preview());
  EXPECT_EQ(ana->preview()->senderId(), QStringLiteral("u-ana"));
  // The last of the history, or the first live message when it came already.
  const QString text = ana->preview()->text().value_or(QString());
  EXPECT_TRUE(text == QStringLiteral("Perfect 👍") || text == QStringLiteral("Hi! Is this your new computer? 👋"))
      << text.toStdString();
  // As a new user would next: Ana's chat, "Contact info", then "Safety number", which shows what
  // the own phone shows for the chat with her; her profile shows her online.
  auto* home = root->findChild<HomeShell*>();
  ASSERT_TRUE(home);
  home->openChat(ChatTarget::direct(ana->user()));
  ConversationDetailScreen* chat = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return (chat = home->findChild<ConversationDetailScreen*>()) != nullptr; }));
  auto* info = chat->findChild<QAbstractButton*>(QStringLiteral("contactInfo"));
  ASSERT_TRUE(info && info->isVisibleTo(chat));
  info->click();
  UserProfileScreen* profile = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return (profile = home->findChild<UserProfileScreen*>()) != nullptr; }));
  auto* presence = profile->findChild<QLabel*>(QStringLiteral("profilePresence"));
  EXPECT_TRUE(test::waitUntil([&] { return presence->isVisibleTo(profile) && presence->text() == QStringLiteral("Online"); }));
  profile->findChild<QPushButton*>(QStringLiteral("profileSafety"))->click();
  SafetyNumberScreen* safety = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return (safety = home->findChild<SafetyNumberScreen*>()) != nullptr; }));
  ASSERT_TRUE(test::waitUntil([&] { return !safety->loading(); }, 20s));
  const auto phone = service.control(QStringLiteral("safetyNumber"), {{"userId", "u-me"}, {"otherUserId", "u-ana"}});
  EXPECT_EQ(safety->grouped().remove(u' ').toStdString(), phone.value("digits", std::string("<none>")));
  test::await(state.messageStore->flush());

  // Neither the code nor what the link handed over reaches the log.
  const std::string log = logText();
  const QStringList fields = codes[0].split(u'.');
  for (const std::string& secret : {codes[0].toStdString(), fields.value(2).toStdString(), fields.value(3).toStdString(),
                                    scanned.value("token", std::string("<none>"))}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds a secret";
  }
}

}  // namespace
}  // namespace bw
