// Group and safety events read as sentences in the three languages. The user is known by id:
// a member whose display name is "You" is somebody else.
#include <QTextDocument>

#include "app/l10n/tr.h"
#include "app/screens/chat/bubbles/system_sentences.h"
#include "tests/screens/chat/chat_page_fixture.h"

namespace bw::test {
namespace {

// Feeds JSON event texts to systemSentence() and compares the sentences it returns. Most cases are
// table rows that expectSentences() runs through English, Serbian in Latin script and Serbian in
// Cyrillic, with groupNames() supplying names and this id marking the user. The language is shared
// by the whole process, so expectSentences() sets it back to English, which the direct checks of
// single sentences rely on. The last test follows a sentence into the bubble layout, where an
// event without one takes no space.
const QString kMe = QStringLiteral("u-me");

// The group page's names: "You" for the own id, names for members, "Former member" otherwise.
QString groupNames(const QString& id) {
  // The own name comes from the current language, so it changes with each applyAppLocale() call.
  // The other names are fixed and look the same in all three columns.
  if (id == kMe) return l10n().youSelf();
  if (id == u"u-ann") return QStringLiteral("Ann");
  if (id == u"u-bob") return QStringLiteral("Bob");
  if (id == u"u-you") return QStringLiteral("You");  // a member who calls themself "You"
  return QStringLiteral("Former member");
}

// One event with its expected sentence per language. The texts are UTF-8 and have to be read with
// fromUtf8(), or the Serbian letters would be garbled.
struct Case {
  const char* event;
  const char* en;
  const char* sr;
  const char* srCyrl;
};

// Uses EXPECT, so one wrong sentence neither hides the others nor skips the return to English at
// the end. The message names the event and the locale, since all rows fail at the same source
// line.
void expectSentences(const std::vector<Case>& cases) {
  // The number beside each locale picks the column of Case: 0 is `en`, 1 is `sr` and 2 is
  // `srCyrl`. A new language needs an entry here, a field in Case and a branch in the choice of
  // `expected`.
  const std::pair<AppLocale, int> locales[] = {
      {{QStringLiteral("en"), {}}, 0}, {{QStringLiteral("sr"), QStringLiteral("Latn")}, 1}, {{QStringLiteral("sr"), QStringLiteral("Cyrl")}, 2}};
  for (const auto& [locale, column] : locales) {
    // Has to come before the sentences are built, because systemSentence() takes its wording from
    // the language set at that moment.
    applyAppLocale(locale);
    for (const Case& c : cases) {
      const char* expected = column == 0 ? c.en : column == 1 ? c.sr : c.srCyrl;
      EXPECT_EQ(systemSentence(QString::fromUtf8(c.event), groupNames, kMe), QString::fromUtf8(expected))
          << c.event << " in " << locale.language.toStdString() << '-' << locale.script.toStdString();
    }
  }
  applyAppLocale({QStringLiteral("en"), {}});
}

TEST(SystemSentences, EveryEventForTheUserAndForOthers) {
  // Most events have one row for the user and one for somebody else, since the verb changes:
  // "Napustio si grupu" against "Ann je napustio grupu". "added" has four, as either side can be
  // the user and byUserId can be absent, which gives "Someone". Names are put in unchanged, so Bob
  // stays in Latin letters within a Cyrillic sentence. The id u-x is unknown to groupNames() and
  // reads as "Former member".
  expectSentences({
      {R"({"event":"identity-changed","userId":"u-bob"})", "Bob's safety code changed. Compare it on your phone.",
       "Sigurnosni kod sa Bob se promenio. Uporedi ga na telefonu.", "Сигурносни код са Bob се променио. Упореди га на телефону."},
      {R"({"event":"left","userId":"u-me"})", "You left the group", "Napustio si grupu", "Напустио си групу"},
      {R"({"event":"left","userId":"u-ann"})", "Ann left the group", "Ann je napustio grupu", "Ann је напустио групу"},
      {R"({"event":"kicked","userId":"u-me"})", "You were removed from the group", "Uklonjen si iz grupe", "Уклоњен си из групе"},
      {R"({"event":"kicked","userId":"u-ann"})", "Ann was removed from the group", "Ann je uklonjen iz grupe", "Ann је уклоњен из групе"},
      {R"({"event":"joined","userId":"u-me"})", "You joined the group", "Ušao si u grupu", "Ушао си у групу"},
      {R"({"event":"joined","userId":"u-x"})", "Former member joined the group", "Former member je ušao u grupu",
       "Former member је ушао у групу"},
      {R"({"event":"added","userId":"u-ann","byUserId":"u-me"})", "You added Ann to the group", "Dodao si Ann u grupu",
       "Додао си Ann у групу"},
      {R"({"event":"added","userId":"u-me","byUserId":"u-ann"})", "Ann added you to the group", "Ann te je dodao u grupu",
       "Ann те је додао у групу"},
      {R"({"event":"added","userId":"u-ann","byUserId":"u-bob"})", "Bob added Ann to the group", "Bob je dodao Ann u grupu",
       "Bob је додао Ann у групу"},
      {R"({"event":"added","userId":"u-ann"})", "Someone added Ann to the group", "Neko je dodao Ann u grupu",
       "Неко је додао Ann у групу"},
      {R"({"event":"promoted","userId":"u-me"})", "You are now an admin", "Sada si administrator", "Сада си администратор"},
      {R"({"event":"promoted","userId":"u-ann"})", "Ann is now an admin", "Ann je sada administrator", "Ann је сада администратор"},
      {R"({"event":"stepped-down","userId":"u-me"})", "You are no longer an admin", "Više nisi administrator",
       "Више ниси администратор"},
      {R"({"event":"stepped-down","userId":"u-ann"})", "Ann is no longer an admin", "Ann više nije administrator",
       "Ann више није администратор"},
      {R"({"event":"renamed","userId":"u-me","name":"Trip"})", "You renamed the group to \"Trip\"",
       "Promenio si ime grupe u \"Trip\"", "Променио си име групе у \"Trip\""},
      {R"({"event":"renamed","userId":"u-ann","name":"Trip"})", "Ann renamed the group to \"Trip\"",
       "Ann je promenio ime grupe u \"Trip\"", "Ann је променио име групе у \"Trip\""},
      {R"({"event":"photo-changed","userId":"u-me"})", "You changed the group photo", "Promenio si sliku grupe",
       "Променио си слику групе"},
      {R"({"event":"photo-changed","userId":"u-ann"})", "Ann changed the group photo", "Ann je promenio sliku grupe",
       "Ann је променио слику групе"},
      {R"({"event":"photo-removed","userId":"u-me"})", "You removed the group photo", "Uklonio si sliku grupe",
       "Уклонио си слику групе"},
      {R"({"event":"photo-removed","userId":"u-ann"})", "Ann removed the group photo", "Ann je uklonio sliku grupe",
       "Ann је уклонио слику групе"},
      {R"({"event":"background-changed","userId":"u-me"})", "You changed the chat background", "Promenio si pozadinu četa",
       "Променио си позадину чета"},
      {R"({"event":"background-changed","userId":"u-ann"})", "Ann changed the chat background",
       "Ann je promenio pozadinu četa", "Ann је променио позадину чета"},
      {R"({"event":"background-removed","userId":"u-me"})", "You removed the chat background", "Uklonio si pozadinu četa",
       "Уклонио си позадину чета"},
      {R"({"event":"background-removed","userId":"u-ann"})", "Ann removed the chat background",
       "Ann je uklonio pozadinu četa", "Ann је уклонио позадину чета"},
      {R"({"event":"invite-reset","userId":"u-me"})", "You reset the group invite link", "Napravio si novi link za poziv",
       "Направио си нови линк за позив"},
      {R"({"event":"invite-reset","userId":"u-ann"})", "Ann reset the group invite link",
       "Ann je napravio novi link za poziv", "Ann је направио нови линк за позив"},
  });
}

TEST(SystemSentences, SettingChangesNameTheirSettingAndOnlyTrueCountsAsOn) {
  // Only the JSON value true counts as on. The string "true" for allowMemberRename gives "allowed
  // only admins", and so does a missing value for allowMemberBackgroundChange. An unknown setting
  // such as slowMode, or none at all, falls back to the general "changed the group settings", so
  // such an event still leaves a line in the chat.
  expectSentences({
      {R"({"event":"setting-changed","userId":"u-ann","setting":"autoApprove","value":true})",
       "Ann turned on automatic approval - new members join right away",
       "Ann: uključeno automatsko prihvatanje - novi članovi odmah ulaze",
       "Ann: укључено аутоматско прихватање - нови чланови одмах улазе"},
      {R"({"event":"setting-changed","userId":"u-me","setting":"autoApprove","value":false})",
       "You turned off automatic approval - an admin approves new members",
       "Ti: isključeno automatsko prihvatanje - nove članove odobrava administrator",
       "Ти: искључено аутоматско прихватање - нове чланове одобрава администратор"},
      {R"({"event":"setting-changed","userId":"u-ann","setting":"allowMemberRename","value":true})",
       "Ann allowed everyone to change the group name", "Ann: svi sada mogu da menjaju ime grupe",
       "Ann: сви сада могу да мењају име групе"},
      {R"({"event":"setting-changed","userId":"u-ann","setting":"allowMemberRename","value":"true"})",
       "Ann allowed only admins to change the group name", "Ann: ime grupe sada menjaju samo administratori",
       "Ann: име групе сада мењају само администратори"},
      {R"({"event":"setting-changed","userId":"u-ann","setting":"allowMemberAvatarChange","value":true})",
       "Ann allowed everyone to change the group photo", "Ann: svi sada mogu da menjaju sliku grupe",
       "Ann: сви сада могу да мењају слику групе"},
      {R"({"event":"setting-changed","userId":"u-ann","setting":"allowMemberBackgroundChange"})",
       "Ann allowed only admins to change the chat background", "Ann: pozadinu četa sada menjaju samo administratori",
       "Ann: позадину чета сада мењају само администратори"},
      {R"({"event":"setting-changed","userId":"u-ann","setting":"slowMode","value":true})", "Ann changed the group settings",
       "Ann: promenjena podešavanja grupe", "Ann: промењена подешавања групе"},
      {R"({"event":"setting-changed","userId":"u-ann"})", "Ann changed the group settings",
       "Ann: promenjena podešavanja grupe", "Ann: промењена подешавања групе"},
  });
}

TEST(SystemSentences, AMemberNamedYouIsNotTheUser) {
  // By id the rows of others are used for them; only the own id gives the own rows.
  expectSentences({
      {R"({"event":"kicked","userId":"u-you"})", "You was removed from the group", "You je uklonjen iz grupe",
       "You је уклоњен из групе"},
      {R"({"event":"promoted","userId":"u-you"})", "You is now an admin", "You je sada administrator",
       "You је сада администратор"},
      {R"({"event":"added","userId":"u-ann","byUserId":"u-you"})", "You added Ann to the group", "You je dodao Ann u grupu",
       "You је додао Ann у групу"},
      {R"({"event":"added","userId":"u-me","byUserId":"u-you"})", "You added you to the group", "You te je dodao u grupu",
       "You те је додао у групу"},
  });
  // The own rows follow the id even when the page's names say otherwise for it.
  EXPECT_EQ(systemSentence(QStringLiteral(R"({"event":"left","userId":"u-me"})"),
                           [](const QString&) { return QStringLiteral("Mia"); }, kMe),
            QStringLiteral("You left the group"));
}

TEST(SystemSentences, WhatCannotBeReadGivesNoSentence) {
  // These cover text that is not JSON, JSON that is not an object, a missing or unknown event, and
  // a userId that is missing or not a string. Event names are case-sensitive, so "LEFT" is
  // unknown. Optional fields are stricter when present than when absent: without byUserId the
  // sentence says "Someone", but the number 3 there gives no sentence, and a numeric setting is
  // refused in the same way.
  const char* unreadable[] = {
      "", "hello", "[1,2]", R"({"event":"left"})", R"({"event":"left","userId":7})", R"({"event":"LEFT","userId":"u-ann"})",
      R"({"event":"poll-closed","userId":"u-ann"})", R"({"userId":"u-ann"})",
      R"({"event":"added","userId":"u-ann","byUserId":3})", R"({"event":"setting-changed","userId":"u-ann","setting":5})",
  };
  for (const char* text : unreadable) EXPECT_EQ(systemSentence(QString::fromUtf8(text), groupNames, kMe), QString()) << text;
  // This event is readable with groupNames(), so the empty results below come from the name lookup
  // alone.
  const QString left = QStringLiteral(R"({"event":"left","userId":"u-ann"})");
  EXPECT_EQ(systemSentence(left, nullptr, kMe), QString()) << "without names";
  // The exception from the lookup must not escape, as it would otherwise leave through the layout
  // of the bubble. It ends as an empty sentence, like unreadable input.
  EXPECT_EQ(systemSentence(left, [](const QString&) -> QString { throw std::runtime_error("gone"); }, kMe), QString());
  // The group name in its text form; two quotation marks and nothing between without one.
  EXPECT_EQ(systemSentence(QStringLiteral(R"({"event":"renamed","userId":"u-ann"})"), groupNames, kMe),
            QStringLiteral("Ann renamed the group to \"\""));
  // A number is accepted as a group name and written as text, while a number as userId is refused
  // above.
  EXPECT_EQ(systemSentence(QStringLiteral(R"({"event":"renamed","userId":"u-ann","name":42})"), groupNames, kMe),
            QStringLiteral("Ann renamed the group to \"42\""));
}

TEST(SystemSentences, TheBubbleDrawsThePlainSentenceInAChipOrNothing) {
  // The event travels as the text of an ordinary group message, and the media type SYSTEM makes
  // the layout read it as an event.
  RerazuRoziviv::Fields f;
  f.groupId = QStringLiteral("g1");
  f.mediaType = QStringLiteral("SYSTEM");
  f.text = QStringLiteral(R"({"event":"joined","userId":"u-emoji"})");
  MessageBubble b{.message = msg("s1", "u-emoji", "2026-03-01T10:00:00Z", f)};
  // Returns the same name for every id, so the sentence shows that the name came through this
  // callback.
  b.nameFor = [](const QString&) { return QStringLiteral("Ana 🎉"); };
  b.myId = kMe;
  const BubbleLayout layout = layoutBubble(b, 800);
  EXPECT_EQ(layout.content, BubbleLayout::Content::system);
  EXPECT_EQ(layout.label, QStringLiteral("Ana 🎉 joined the group"));
  // Emoji in names stay text: the chip holds no image object.
  EXPECT_EQ(layout.text->toPlainText(), QStringLiteral("Ana 🎉 joined the group"));

  f.text = QStringLiteral(R"({"event":"future-thing","userId":"u-emoji"})");
  // Only the message is exchanged; the names and the own id stay. The different result is
  // therefore due to the unknown event.
  b.message = msg("s2", "u-emoji", "2026-03-01T10:00:00Z", f);
  const BubbleLayout none = layoutBubble(b, 800);
  // An event this program does not know yet is left out, so its raw JSON is not shown to the user.
  EXPECT_EQ(none.content, BubbleLayout::Content::none);
  EXPECT_TRUE(none.size.isEmpty()) << "takes no space";
}

}  // namespace
}  // namespace bw::test
