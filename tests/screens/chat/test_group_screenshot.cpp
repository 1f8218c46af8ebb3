// A group chat's events and a poll in the message list, in the light theme; written when
// BW_SCREENSHOT_DIR names a folder.
#include <QDir>
#include <QLabel>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/screens/chat/page/chat_timeline_view.h"
#include "app/screens/chat/bubbles/system_sentences.h"
#include "tests/screens/chat/chat_page_fixture.h"

namespace bw::test {
namespace {

using F = RerazuRoziviv::Fields;

// `f` is a copy, so setting the group id doesn't touch the caller's fields. Building every message
// through here keeps one from slipping in without its group.
RerazuRoziviv groupMsg(const char* id, const char* sender, const char* at, F f) {
  f.groupId = QStringLiteral("g1");
  return msg(QString::fromLatin1(id), QString::fromLatin1(sender), at, f);
}

// A system line carries its event as JSON in the text, with the media type SYSTEM marking it; the
// sentence the user reads is made from that when the row is drawn.
F event(const char* json) { return F{.text = QString::fromUtf8(json), .mediaType = QStringLiteral("SYSTEM")}; }

// The votes give "a" Ann and Bob, "c" Bob and the user, and "b" nobody. That makes four votes from
// three people, with a tie and an empty option in one picture.
std::vector<RerazuRoziviv> groupDay() {
  PollVotes votes;
  votes.insert(QStringLiteral("u-ann"), {QStringLiteral("a")});
  votes.insert(QStringLiteral("u-bob"), {QStringLiteral("a"), QStringLiteral("c")});
  votes.insert(QStringLiteral("u-me"), {QStringLiteral("c")});
  return {
      groupMsg("s1", "u-ann", "2026-03-02T09:00:00Z", event(R"({"event":"added","userId":"u-me","byUserId":"u-ann"})")),
      groupMsg("s2", "u-bob", "2026-03-02T09:01:00Z", event(R"({"event":"joined","userId":"u-bob"})")),
      groupMsg("t1", "u-ann", "2026-03-02T09:02:00Z", F{.text = QStringLiteral("Welcome both! Trip planning starts here 🎉")}),
      groupMsg("s3", "u-me", "2026-03-02T09:03:00Z", event(R"({"event":"renamed","userId":"u-me","name":"Summer trip"})")),
      groupMsg("p1", "u-ann", "2026-03-02T09:05:00Z",
               F{.mediaType = QStringLiteral("POLL"),
                 .poll = QStringLiteral(
                     R"({"q":"What should we pack? 🎒","m":true,"o":[{"id":"a","t":"Tent"},{"id":"b","t":"Hammocks"},{"id":"c","t":"Camp stove"}]})"),
                 .pollVotes = votes}),
      groupMsg("s4", "u-ann", "2026-03-02T09:06:00Z",
               event(R"({"event":"setting-changed","userId":"u-ann","setting":"allowMemberRename","value":true})")),
      groupMsg("t2", "u-me", "2026-03-02T09:07:00Z", F{.text = QStringLiteral("Voted. I'll bring the stove."),
                                                       .readAt = Instant::parse("2026-03-02T09:08:00Z")}),
      groupMsg("s5", "u-bob", "2026-03-02T09:09:00Z", event(R"({"event":"promoted","userId":"u-bob"})")),
  };
}

TEST(GroupScreenshot, SentencesAndAPollInTheLightTheme) {
  ThemeController theme;
  // Comes before the style sheets below, which read appColors() once while they are built and
  // would keep the colours of an earlier theme.
  theme.applyNow(ThemeMode::light);
  // The texts and the poll contain emoji, so the cache is told where its files are before anything
  // is drawn.
  EmojiPixmapCache::instance().setDataDir(QStringLiteral(BW_DATA_DIR));
  const std::vector<RerazuRoziviv> messages = groupDay();
  // Any id other than the user's and Ann's comes out as "Bob". That is enough for the three people
  // here; a fourth would be mislabelled.
  const auto nameFor = [](const QString& id) {
    if (id == u"u-me") return l10n().youSelf();
    return id == u"u-ann" ? QStringLiteral("Ann") : QStringLiteral("Bob");
  };
  QWidget window;
  window.resize(760, 760);
  window.setStyleSheet(QStringLiteral("background: %1;").arg(appColors().background.name()));
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  auto* header = new QLabel(QStringLiteral("  Summer trip"));
  header->setFixedHeight(56);
  header->setStyleSheet(QStringLiteral("background: %1; color: %2; font-weight: 700; font-size: 16px;")
                            .arg(appColors().surface.name(), appColors().text.name()));
  column->addWidget(header);
  auto* list = new ChatTimelineView();
  column->addWidget(list, 1);
  // Set before setRows, so the list has it when it needs a bubble. It captures local variables by
  // reference, so it may only run while this test's scope lasts.
  list->bubbleFor = [&](const RerazuRoziviv& m) {
    const bool mine = m.senderId() == u"u-me";
    MessageBubble b{.message = m, .mine = mine};
    b.nameFor = nameFor;
    b.myId = QStringLiteral("u-me");
    // Only other people's ordinary messages get a name above them. Ann's poll p1 does; her event
    // s1 doesn't, as its sentence already says who did it.
    if (!mine && m.mediaType() != QStringLiteral("SYSTEM")) b.senderName = nameFor(m.senderId());
    b.onVote = [](QStringList) {};
    return b;
  };
  // The null pointer stands for the calls: there are none to merge, so the timeline holds just the
  // messages.
  const std::vector<TimelineItem> items = mergeMessagesAndCalls(messages, nullptr, false);
  RowInputs in;
  // RowInputs keeps a pointer, so `items` must stay alive and unchanged until buildRows has read
  // it.
  in.timeline = &items;
  list->setRows(buildRows(in));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QCoreApplication::processEvents();
  const QImage image = window.grab().toImage();
  EXPECT_FALSE(image.isNull());
  // Read after the image check, so the drawing is tested even when no folder is named and nothing
  // is written.
  const QString out = qEnvironmentVariable("BW_SCREENSHOT_DIR");
  if (!out.isEmpty()) image.save(QDir(out).filePath(QStringLiteral("group_sentences_poll_light.png")));
}

}  // namespace
}  // namespace bw::test
