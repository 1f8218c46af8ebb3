// The poll card inside its bubble: choices after a click, counts, bars and the footer, the
// read-only card, and the votes dialog.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "app/l10n/tr.h"
#include "app/screens/chat/bubbles/poll_card.h"
#include "tests/screens/chat/chat_page_fixture.h"

namespace bw::test {
namespace {

using F = RerazuRoziviv::Fields;

// A poll without "m" takes a single choice. In the JSON "q" is the question and "o" the options,
// each with an id and a text.
const char* const kPoll = R"({"q":"Where to? 🏔","o":[{"id":"a","t":"Hills"},{"id":"b","t":"Lake"},{"id":"c","t":"Sea"}]})";
// With "m" set to true a person may choose several options.
const char* const kMultiple =
    R"({"q":"Snacks","m":true,"o":[{"id":"a","t":"Nuts"},{"id":"b","t":"Fruit"},{"id":"c","t":"Bread"}]})";

PollVotes votesOf(std::initializer_list<std::pair<const char*, QStringList>> entries) {
  PollVotes votes;
  for (const auto& [user, options] : entries) votes.insert(QString::fromLatin1(user), options);
  return votes;
}

// A poll message from Ann in a group, seen by u-me. The group, kind, poll and votes overwrite what
// extra holds, so extra serves for the other fields, such as pending or sendFailed. The name
// lookup does not know u-me and would answer "Former member" for it.
MessageBubble pollBubble(const char* poll, PollVotes votes, F extra = {}) {
  extra.groupId = QStringLiteral("g1");
  extra.mediaType = QStringLiteral("POLL");
  extra.poll = QString::fromUtf8(poll);
  extra.pollVotes = std::move(votes);
  MessageBubble b{.message = msg("p1", "u-ann", "2026-03-01T10:00:00Z", extra)};
  b.myId = QStringLiteral("u-me");
  b.nameFor = [](const QString& id) {
    if (id == u"u-ann") return QStringLiteral("Ann");
    if (id == u"u-you") return QStringLiteral("You");
    return QStringLiteral("Former member");
  };
  return b;
}

// The point of an option row or the link, in bubble coordinates.
QPointF optionPoint(const BubbleLayout& L, int row) {
  // Three steps lead to the point: the content within the bubble, the card within the content, and
  // the row within the card.
  return L.contentRect.topLeft() + L.pollOrigin + L.poll->rows[row].rect.center();
}

TEST(PollCard, AClickGivesTheNewChoice) {
  struct Case {
    const char* poll;
    QStringList mine;
    const char* tapped;
    QStringList after;
  };
  for (const Case& c : std::vector<Case>{
           {kPoll, {"a"}, "a", {}},            // the same option withdraws the vote
           {kPoll, {"a"}, "b", {"b"}},         // another moves it
           {kPoll, {}, "c", {"c"}},
           {kMultiple, {"a", "b"}, "a", {"b"}},
           {kMultiple, {"a", "b"}, "c", {"a", "b", "c"}},
           {kMultiple, {"a", "a", "b"}, "a", {"b"}},  // every occurrence goes
       }) {
    const auto poll = PollData::tryParse(QString::fromUtf8(c.poll));
    ASSERT_TRUE(poll);
    // Ann's vote for "b" is present in each case and must never show up in the user's new choice.
    PollCard card{.poll = *poll, .votes = votesOf({{"u-ann", {"b"}}}), .myId = QStringLiteral("u-me")};
    // An empty choice adds no entry, so that case covers a user who is missing from the votes
    // altogether.
    if (!c.mine.isEmpty()) card.votes.insert(QStringLiteral("u-me"), c.mine);
    EXPECT_EQ(card.choiceAfterTap(QString::fromLatin1(c.tapped)), c.after) << c.poll << " tapped " << c.tapped;
  }
}

TEST(PollCard, ClickingAnOptionVotesThroughTheBubble) {
  MessageBubble b = pollBubble(kPoll, votesOf({{"u-me", {"a"}}, {"u-ann", {"b"}}}));
  // Collects each choice handed to onVote, in order.
  std::vector<QStringList> votes;
  b.onVote = [&](QStringList ids) { votes.push_back(ids); };
  const BubbleLayout L = layoutBubble(b, 900);
  ASSERT_TRUE(L.poll);
  EXPECT_EQ(L.contentRect.width(), 320);
  EXPECT_TRUE(contentTakesClick(b, L, optionPoint(L, 1)));
  EXPECT_TRUE(clickBubble(b, L, optionPoint(L, 1), Qt::LeftButton, {}));
  EXPECT_TRUE(clickBubble(b, L, optionPoint(L, 0), Qt::LeftButton, {}));
  // The second click lands on "a", which the unchanged message still shows as chosen, so it
  // withdraws the vote and gives an empty list. Had the card taken over "b" from the first click,
  // this would be {"a"}. contentTakesClick only asks and adds no entry.
  EXPECT_EQ(votes, (std::vector<QStringList>{{"b"}, {}}));
  // The card keeps no choice of its own: it still shows "a" until the message changes.
  EXPECT_TRUE(L.poll->rows[0].chosen);
}

TEST(PollCard, AReadOnlyPollTakesNoVoteButItsVotesStillOpen) {
  // In a group the user was removed from the page gives no onVote.
  MessageBubble b = pollBubble(kPoll, votesOf({{"u-ann", {"b"}}}));
  const BubbleLayout L = layoutBubble(b, 900);
  EXPECT_FALSE(contentTakesClick(b, L, optionPoint(L, 0)));
  EXPECT_FALSE(clickBubble(b, L, optionPoint(L, 0), Qt::LeftButton, {}));
  // The link to the votes does not depend on onVote, so it takes clicks even when the options do
  // not.
  EXPECT_TRUE(contentTakesClick(b, L, L.contentRect.topLeft() + L.pollOrigin + L.poll->linkRect.center()));
  // A pending or failed poll hands no onVote to its card.
  const auto poll = PollData::tryParse(QString::fromUtf8(kPoll));
  // The bubble has onVote set in all three cases, so a missing one on the card comes from the
  // pending or failed state. The plain fields show that it is otherwise passed on.
  for (F extra : {F{.pending = true}, F{.sendFailed = true}, F{}}) {
    MessageBubble own = pollBubble(kPoll, {}, extra);
    own.onVote = [](QStringList) {};
    EXPECT_EQ(bool(pollCardOf(own, *poll).onVote), !extra.pending && !extra.sendFailed);
  }
}

TEST(PollCard, CountsHintAndFooterInTheThreeLanguages) {
  MessageBubble b = pollBubble(kPoll, votesOf({{"u-me", {"a"}}, {"u-ann", {"a"}}, {"u-x", {"b"}}}));
  BubbleLayout L = layoutBubble(b, 900);
  QList<int> counts;
  for (const auto& row : L.poll->rows) counts.append(row.count);
  // An option that nobody chose keeps its row with a count of zero.
  EXPECT_EQ(counts, (QList<int>{2, 1, 0}));
  EXPECT_EQ(L.poll->total, 3);
  EXPECT_EQ(L.poll->footer, QStringLiteral("3 votes"));
  EXPECT_EQ(L.poll->hint, QStringLiteral("Select one"));
  EXPECT_FALSE(L.poll->linkRect.isNull());

  L = layoutBubble(pollBubble(kMultiple, votesOf({{"u-ann", {"a", "b"}}})), 900);
  EXPECT_EQ(L.poll->hint, QStringLiteral("Select one or more"));
  // The footer counts people, not choices: Ann chose two options and is one vote.
  EXPECT_EQ(L.poll->footer, QStringLiteral("1 vote"));

  L = layoutBubble(pollBubble(kPoll, {}), 900);
  EXPECT_EQ(L.poll->footer, QStringLiteral("No votes yet"));
  EXPECT_TRUE(L.poll->linkRect.isNull()) << "no link without votes";

  // Makes n different voters who all choose "a", so that the footer shows exactly n.
  const auto votersOf = [](int n) {
    PollVotes votes;
    for (int i = 0; i < n; ++i) votes.insert(QStringLiteral("u-%1").arg(i), {QStringLiteral("a")});
    return votes;
  };
  struct Case {
    AppLocale locale;
    int voters;
    const char* footer;
  };
  // Serbian has three plural forms. 21 takes the form for one, 22 the form for a few and 25 the
  // form for many, while 12 takes the last although it ends in 2. Zero has a sentence of its own.
  for (const Case& c : std::vector<Case>{{{"sr", "Latn"}, 21, "21 glas"},
                                         {{"sr", "Latn"}, 22, "22 glasa"},
                                         {{"sr", "Latn"}, 25, "25 glasova"},
                                         {{"sr", "Latn"}, 12, "12 glasova"},
                                         {{"sr", "Latn"}, 0, "Još nema glasova"},
                                         {{"sr", "Cyrl"}, 2, "2 гласа"},
                                         {{"sr", "Cyrl"}, 0, "Још нема гласова"}}) {
    // The language is set before the layout, because the footer and hint are written as finished
    // text while the bubble is laid out.
    applyAppLocale(c.locale);
    L = layoutBubble(pollBubble(kMultiple, votersOf(c.voters)), 900);
    EXPECT_EQ(L.poll->footer, QString::fromUtf8(c.footer)) << c.voters;
    EXPECT_EQ(L.poll->hint, c.locale.script == u"Latn" ? QStringLiteral("Izaberi jedan ili više") : QStringLiteral("Изабери један или више"));
  }
  // The language holds for the whole program, so it goes back to English for the tests that
  // compare English texts.
  applyAppLocale({QStringLiteral("en"), {}});
}

TEST(PollCard, EachBarIsTheShareOfThePeopleWhoVoted) {
  ThemeController theme;
  theme.applyNow(ThemeMode::light);
  MessageBubble b = pollBubble(kPoll, votesOf({{"u-me", {"a"}}, {"u-ann", {"a"}}, {"u-x", {"b"}}}));
  const BubbleLayout L = layoutBubble(b, 900);
  QImage image(L.size.toSize() + QSize(2, 2), QImage::Format_ARGB32);
  image.fill(Qt::white);
  {
    // The inner block ends the painter before any pixel is read.
    QPainter p(&image);
    paintBubble(p, b, L, {0, 0}, appColors());
  }
  // Along the middle of each bar, the share drawn in the accent colour.
  const auto filled = [&](int row) {
    // The bar's rectangle is relative to the card. The bubble is painted at the origin, so bubble
    // coordinates are also pixels of the image.
    const QRectF bar = L.poll->rows[row].barRect.translated(L.contentRect.topLeft() + L.pollOrigin);
    const int y = int(bar.center().y());
    int accent = 0;
    // Three pixels are skipped at both ends, where the bar's edge may blend with the background.
    // The division below takes the same six off the width.
    for (int x = int(bar.left()) + 3; x < int(bar.right()) - 3; ++x) {
      const QColor px = image.pixelColor(x, y);
      if (std::abs(px.red() - appColors().accent.red()) < 16 && std::abs(px.blue() - appColors().accent.blue()) < 16 &&
          std::abs(px.green() - appColors().accent.green()) < 16) {
        ++accent;
      }
    }
    return double(accent) / (bar.width() - 6);
  };
  // Two of three voters chose the first option and one the second. The tolerance leaves room for
  // the blended pixels where the filled part ends.
  EXPECT_NEAR(filled(0), 2.0 / 3, 0.05);
  EXPECT_NEAR(filled(1), 1.0 / 3, 0.05);
  EXPECT_NEAR(filled(2), 0.0, 0.02);
}

TEST(PollCard, AnUnreadablePollShowsTheNotice) {
  // The first text is valid JSON, but only one of its options has a string id. It gets the same
  // notice as text that is no JSON at all, and no card with a single row.
  for (const char* poll : {R"({"q":"One","o":[{"id":"a","t":"Only"},{"id":1,"t":"bad"}]})", "not json"}) {
    const BubbleLayout L = layoutBubble(pollBubble(poll, {}), 900);
    EXPECT_FALSE(L.poll) << poll;
    EXPECT_EQ(L.label, QStringLiteral("Poll - update Brindlewik to see it"));
  }
}

TEST(PollCard, TheVotesDialogListsWhoChoseWhatWithTheUserAsYou) {
  ThemeController theme;
  QWidget host;
  host.resize(800, 700);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  host.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
  // A member named "You", the user, and someone the page does not know.
  MessageBubble b = pollBubble(kPoll, votesOf({{"u-you", {"a"}}, {"u-me", {"a", "b"}}, {"u-gone", {"b"}}}));
  // The name lookup calls u-you "You" and does not know u-me, so the user's own "You" in the
  // dialog must come from myId. u-gone falls through to "Former member".
  const BubbleLayout L = layoutBubble(b, 900);
  ASSERT_TRUE(clickBubble(b, L, L.contentRect.topLeft() + L.pollOrigin + L.poll->linkRect.center(), Qt::LeftButton, {}));
  QDialog* dialog = nullptr;
  // The dialog is waited for, since it need not be there as soon as the click returns. The
  // condition also stores the pointer used below.
  ASSERT_TRUE(waitUntil([&] { return (dialog = openVotesDialog(&host)) != nullptr; }));
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Votes"));
  QStringList lines;
  for (QLabel* label : dialog->findChild<QWidget*>(QStringLiteral("pollVotesContent"))->findChildren<QLabel*>()) {
    lines.append(label->text());
  }
  // The question comes first, then each option with its count and its voters. Under "Hills" the
  // two equal names are the user and the member called "You". "Sea" is listed with 0 and no names.
  EXPECT_EQ(lines, (QStringList{"Where to? 🏔", "Hills", "2", "You", "You", "Lake", "2", "You", "Former member", "Sea", "0"}));
  QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pollVotesClose")), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !openVotesDialog(&host); }));
}

}  // namespace
}  // namespace bw::test
