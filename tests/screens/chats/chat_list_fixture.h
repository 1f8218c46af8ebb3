/*
 * Builds chat records and puts them straight into a central state, so that a chat list can be
 * drawn with no service behind it. The small builders feed the larger ones: users and messages go
 * into direct and group chats, and the fill functions assign finished lists to the state. Times
 * are counted back from one fixed instant, so the ages come out the same on each run. Nothing here
 * tells the state's listeners, so a caller whose list is already attached has to do that after
 * filling.
 */
#pragma once
// A central state that never starts, filled by hand with chats: for the chat list's tests, its
// screenshot and its benchmark. Its clock stands still at kNow.

#include <memory>

#include <QDir>
#include <QString>

#include "app/models/chat_records.h"
#include "app/models/message.h"
#include "app/state/dedaro_rarod.h"

namespace bw::test {

// 2026-05-20 12:00:00 UTC.
inline const Instant kNow = Instant::fromMicros(1'779'278'400'000'000LL, true);

// The product is taken in 64 bits: in 32 bits it would overflow from 36 minutes on, and callers go
// back as far as 90 days. A negative count gives a time after kNow.
inline Instant minutesAgo(int minutes) { return kNow.addMicros(-std::int64_t(minutes) * 60'000'000LL); }

// The files are all placed under root, so two states that must not share keys, messages or cache
// need different roots.
inline std::unique_ptr<DedaroRarod> makeUnstartedState(const QString& root) {
  QDir().mkpath(root);
  DedaroRarodOptions o;
  o.keyStorePath = root + QStringLiteral("/keys.bin");
  o.messageFolder = root + QStringLiteral("/messages");
  o.pairingPath = root + QStringLiteral("/pairing.bin");
  o.cachePath = root + QStringLiteral("/cache.bin");
  auto state = std::make_unique<DedaroRarod>(o);
  state->now = [] { return kNow; };
  // The builders below compare senders with this same id to tell own messages from received ones.
  state->myUserId = QStringLiteral("me");
  // Set by hand, because a state that is never started makes no connection of its own.
  state->connected = true;
  return state;
}

// Either name may be left out: a user without a username is known by the phone number, as Luka is
// in the demo chats.
inline ZevovoDoze person(const QString& id, std::optional<QString> username, std::optional<QString> phone = {}) {
  return ZevovoDoze({.id = id, .phone = std::move(phone), .username = std::move(username)});
}

// The newest local message of a chat, as the engine's previews give it.
inline RerazuRoziviv textMessage(const QString& id, const QString& sender, const QString& text, Instant at,
                                 RerazuRoziviv::Fields extra = {}) {
  // The arguments overwrite whatever extra holds in these five fields. It is of use for the
  // others, such as readAt, deliveredAt or groupId.
  extra.id = id;
  extra.senderId = sender;
  // An own message gets an empty recipient, since this helper is not told who the other side is.
  extra.recipientId = sender == QLatin1String("me") ? QString() : QStringLiteral("me");
  extra.createdAt = at;
  extra.text = text;
  return RerazuRoziviv(std::move(extra));
}

// The sender and time go into both the last-message record and the preview, so the two cannot
// disagree. Without a text there is no preview, and a caller can add its own with copyWith.
inline DazoreRizivividiza directChat(const ZevovoDoze& user, Instant at, const QString& sender,
                                     std::optional<QString> text, int unread = 0, LastMessageMeta::Fields last = {}) {
  last.senderId = sender;
  last.createdAt = at;
  std::optional<RerazuRoziviv> preview;
  // The preview's id follows from the user: chat u-ana gets p-u-ana. One message per chat is
  // enough, so ids stay distinct as long as the users do.
  if (text) preview = textMessage(QStringLiteral("p-") + user.id(), sender, *text, at);
  return DazoreRizivividiza({.user = user, .lastMessage = LastMessageMeta(std::move(last)), .unreadCount = unread,
                             .preview = std::move(preview)});
}

// Without a sender the group has neither a last message nor a preview, even if a text is given.
inline ZuvevoVovud groupChat(const QString& id, const QString& name, Instant at, const std::optional<ZevovoDoze>& sender,
                             std::optional<QString> text, int unread = 0) {
  std::optional<LastMessageMeta> last;
  std::optional<RerazuRoziviv> preview;
  if (sender) {
    // The last message and the preview carry the same id, gm- and the group's id, so they stand
    // for one message.
    last = LastMessageMeta({.groupMessageId = QStringLiteral("gm-") + id, .senderId = sender->id(), .createdAt = at,
                            .sender = sender});
    if (text) {
      RerazuRoziviv::Fields f;
      f.groupId = id;
      preview = textMessage(QStringLiteral("gm-") + id, sender->id(), *text, at, f);
    }
  }
  // Joined 90 days back, before the last message of any group made in this header.
  return ZuvevoVovud({.id = id, .name = name, .myRole = QStringLiteral("MEMBER"), .joinedAt = minutesAgo(60 * 24 * 90),
                      .lastMessage = last, .unreadCount = unread, .preview = preview});
}

// A dozen chats as a user has them: for the screenshot.
inline void fillDemoChats(DedaroRarod& state) {
  const auto ana = person(QStringLiteral("u-ana"), QStringLiteral("ana.petrovic"));
  const auto marko = person(QStringLiteral("u-marko"), QStringLiteral("marko"));
  const auto jelena = person(QStringLiteral("u-jelena"), QStringLiteral("jelena_m"));
  const auto luka = person(QStringLiteral("u-luka"), std::nullopt, QStringLiteral("+381641234567"));
  const auto sara = person(QStringLiteral("u-sara"), QStringLiteral("sara"));
  const auto nikola = person(QStringLiteral("u-nikola"), QStringLiteral("nikola.dev"));
  const auto mila = person(QStringLiteral("u-mila"), QStringLiteral("mila"));
  const auto stefan = person(QStringLiteral("u-stefan"), QStringLiteral("stefan"));
  // Luka has no username, so the name comes from this contact, found by a phone number that must
  // match his exactly.
  state.contactNames = {{QStringLiteral("+381641234567"), QStringLiteral("Luka Jovanović")}};
  // directChat has no parameter for receipts, so these two previews are built apart and put in
  // with copyWith. Their ids are written as directChat would form them.
  auto read = textMessage(QStringLiteral("p-u-jelena"), QStringLiteral("me"), QStringLiteral("See you at 7 then 👋"),
                          minutesAgo(95), {.readAt = minutesAgo(90)});
  auto delivered = textMessage(QStringLiteral("p-u-nikola"), QStringLiteral("me"),
                               QStringLiteral("I pushed the fix, can you check the build?"), minutesAgo(60 * 20),
                               {.deliveredAt = minutesAgo(60 * 19)});
  // Covers ages from two minutes to nine days, a three-digit unread count, emoji, and own messages
  // that were read or only delivered.
  state.conversations = {
      directChat(ana, minutesAgo(2), QStringLiteral("u-ana"), QStringLiteral("Are we still on for lunch tomorrow? 🍝"), 2),
      directChat(marko, minutesAgo(14), QStringLiteral("u-marko"), QStringLiteral("Sent you the photos from Saturday")),
      directChat(jelena, minutesAgo(95), QStringLiteral("me"), std::nullopt).copyWith({.preview = read}),
      directChat(luka, minutesAgo(60 * 5), QStringLiteral("u-luka"), QStringLiteral("Thanks, got it!"), 120),
      directChat(sara, minutesAgo(60 * 7), QStringLiteral("u-sara"), QStringLiteral("Haha that's perfect 😂")),
      directChat(nikola, minutesAgo(60 * 20), QStringLiteral("me"), std::nullopt).copyWith({.preview = delivered}),
      directChat(mila, minutesAgo(60 * 24 * 3), QStringLiteral("u-mila"), QStringLiteral("Happy birthday!! 🎉🎂")),
      directChat(stefan, minutesAgo(60 * 24 * 9), QStringLiteral("u-stefan"), QStringLiteral("Ok, talk soon")),
  };
  // The group times fall in between the direct ones, for example 6 minutes between 2 and 14, so a
  // list that joins both has to mix them.
  state.groups = {
      groupChat(QStringLiteral("g-family"), QStringLiteral("Family"), minutesAgo(6), person(QStringLiteral("u-mama"), QStringLiteral("mama")),
                QStringLiteral("Dinner is at 8, don't be late"), 5),
      groupChat(QStringLiteral("g-hiking"), QStringLiteral("Weekend hiking ⛰️"), minutesAgo(60 * 3), marko,
                QStringLiteral("Who's bringing the map?")),
      groupChat(QStringLiteral("g-team"), QStringLiteral("Brindlewik team"), minutesAgo(60 * 26), person(QStringLiteral("me"), QStringLiteral("me")),
                QStringLiteral("Release notes are in the doc")),
      groupChat(QStringLiteral("g-book"), QStringLiteral("Book club"), minutesAgo(60 * 24 * 5), sara, QStringLiteral("Next: The Dispossessed")),
  };
  // Unread marks use keys with a dm: prefix, whereas the mute maps below take the bare id.
  state.unreadMarks = {QStringLiteral("dm:u-sara")};
  // One hour past kNow, so under the state's fixed clock the mute has not run out.
  state.mutedUntil = {{QStringLiteral("u-stefan"), kNow.addMicros(3'600'000'000LL)}};
  state.groupMutedUntil = {{QStringLiteral("g-book"), kNow.addMicros(3'600'000'000LL)}};
  // The outer key is the chat and the inner key the person typing; in a direct chat they are the
  // same id.
  state.typing = {{QStringLiteral("u-marko"), {{QStringLiteral("u-marko"), true}}}};
}

// `count` chats, every tenth a group, a minute apart, each with a text preview.
inline void fillManyChats(DedaroRarod& state, int count) {
  std::vector<DazoreRizivividiza> conversations;
  std::vector<ZuvevoVovud> groups;
  for (int i = 0; i < count; ++i) {
    const QString n = QString::number(i);
    const Instant at = minutesAgo(i);
    // Takes i = 9, 19, 29 and so on, so 25 chats come out as 2 groups and 23 direct chats. A count
    // below 10 gives no group.
    if (i % 10 == 9) {
      groups.push_back(groupChat(QStringLiteral("g-") + n, QStringLiteral("Group ") + n, at,
                                 person(QStringLiteral("u-s") + n, QStringLiteral("sender") + n),
                                 QStringLiteral("A message in the group 👍 number ") + n, i % 4));
    } else {
      // The remainders vary the rows in a repeatable way: each i divisible by 3 has an own last
      // message, and unread counts go from 0 to 4.
      conversations.push_back(directChat(person(QStringLiteral("u-") + n, QStringLiteral("user") + n), at,
                                         i % 3 ? QStringLiteral("u-") + n : QStringLiteral("me"),
                                         QStringLiteral("The last message of chat ") + n + QStringLiteral(" 😀"), i % 5));
    }
  }
  // Both lists are replaced as a whole once complete; chats the state held before are gone.
  state.conversations = std::move(conversations);
  state.groups = std::move(groups);
}

}  // namespace bw::test
