/*
 * Turns the JSON text of a group event into one display sentence in the current language.
 * systemSentence parses the text, resolves the id of the user concerned to a name and picks a
 * translation by the event's kind; _systemText feeds it the text, name function and own id held by
 * a bubble. Expected gaps, such as a missing user id, return early, while a field of the wrong
 * type throws and lands in the catch at the end. Both paths give the empty string, so a caller
 * can't tell them apart.
 */
#include "app/screens/chat/bubbles/system_sentences.h"

#include <nlohmann/json.hpp>

#include "app/l10n/tr.h"
#include "app/screens/chat/bubbles/message_bubble.h"

namespace bw {
namespace {

using Json = nlohmann::ordered_json;

// Throws when the value is not a string, so a caller either tests is_string() first or relies on
// the catch in systemSentence.
QString text(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

// An optional text field: none when missing; a value of another type is a reading failure.
std::optional<QString> optionalText(const Json& event, const char* key) {
  const auto it = event.find(key);
  if (it == event.end()) return std::nullopt;
  return text(*it);  // throws for another type
}

// The group name's text form: empty when missing or null.
QString textForm(const Json& event, const char* key) {
  const auto it = event.find(key);
  if (it == event.end() || it->is_null()) return {};
  if (it->is_string()) return text(*it);
  // Other values keep their JSON spelling: 42 gives "42" and true gives "true".
  return QString::fromStdString(it->dump());
}

}  // namespace

QString systemSentence(const QString& raw, const std::function<QString(const QString&)>& nameFor,
                       const std::optional<QString>& myId) {
  try {
    if (!nameFor) return {};
    const std::string bytes = raw.toStdString();
    // The last argument turns parse exceptions off: damaged text gives a discarded value, which is
    // not an object, so the next test covers it too.
    const Json event = Json::parse(bytes, nullptr, false);
    if (!event.is_object()) return {};
    const auto userField = event.find("userId");
    if (userField == event.end() || !userField->is_string()) return {};
    const QString userId = text(*userField);
    const auto kindField = event.find("event");
    if (kindField == event.end() || !kindField->is_string()) return {};
    const std::string kind = kindField->get<std::string>();

    const AppLocalizations& t = l10n();
    // While the own id is unset or empty it matches nobody, and events then read in the third
    // person.
    const auto isMe = [&](const QString& id) { return myId && !myId->isEmpty() && id == *myId; };
    // The user's own id reads "You" whatever the page's name function says for it.
    const auto nameOf = [&](const QString& id) { return isMe(id) ? t.youSelf() : nameFor(id); };
    const QString name = nameOf(userId);
    const bool own = isMe(userId);

    if (kind == "identity-changed") return t.sysIdentityChanged(name);
    if (kind == "left") return own ? t.sysLeftOwn() : t.sysLeft(name);
    if (kind == "kicked") return own ? t.sysKickedOwn() : t.sysKicked(name);
    if (kind == "joined") return own ? t.sysJoinedOwn() : t.sysJoined(name);
    if (kind == "added") {
      const std::optional<QString> by = optionalText(event, "byUserId");
      // With userId "b" and byUserId "a", the own id "a" gives sysAddedByYou(b's name), "b" gives
      // sysAddedYou(a's name) and any other id gives sysAdded with both names. This test comes
      // first, so it wins when both ids are the user's own.
      if (by && isMe(*by)) return t.sysAddedByYou(name);
      const QString actor = by ? nameOf(*by) : t.sysSomeone();
      if (own) return t.sysAddedYou(actor);
      return t.sysAdded(actor, name);
    }
    if (kind == "promoted") return own ? t.sysPromotedOwn() : t.sysPromoted(name);
    if (kind == "stepped-down") return own ? t.sysSteppedDownOwn() : t.sysSteppedDown(name);
    if (kind == "renamed") {
      const QString groupName = textForm(event, "name");
      return own ? t.sysRenamedOwn(groupName) : t.sysRenamed(name, groupName);
    }
    if (kind == "photo-changed") return own ? t.sysPhotoChangedOwn() : t.sysPhotoChanged(name);
    if (kind == "photo-removed") return own ? t.sysPhotoRemovedOwn() : t.sysPhotoRemoved(name);
    if (kind == "background-changed") return own ? t.sysBackgroundChangedOwn() : t.sysBackgroundChanged(name);
    if (kind == "background-removed") return own ? t.sysBackgroundRemovedOwn() : t.sysBackgroundRemoved(name);
    if (kind == "invite-reset") return own ? t.sysInviteResetOwn() : t.sysInviteReset(name);
    if (kind == "setting-changed") {
      const QString setting = optionalText(event, "setting").value_or(QString());
      const auto value = event.find("value");
      // Only the JSON value true counts as on.
      const bool on = value != event.end() && value->is_boolean() && value->get<bool>();
      if (setting == u"autoApprove") return on ? t.sysAutoApproveOn(name) : t.sysAutoApproveOff(name);
      QString thing;
      if (setting == u"allowMemberRename") thing = t.sysThingGroupName();
      if (setting == u"allowMemberAvatarChange") thing = t.sysThingGroupPhoto();
      if (setting == u"allowMemberBackgroundChange") thing = t.sysThingChatBackground();
      // An unknown setting still gets a general sentence, unlike an unknown event kind, which
      // gives nothing.
      if (thing.isEmpty()) return t.sysSettingsChanged(name);
      return on ? t.sysMemberSettingOn(name, thing) : t.sysMemberSettingOff(name, thing);
    }
    return {};
  } catch (...) {
    // A future or damaged event stays invisible rather than showing raw JSON.
    return {};
  }
}

QString _systemText(const MessageBubble& bubble) {
  return systemSentence(bubble.message.text().value_or(QString()), bubble.nameFor, bubble.myId);
}

}  // namespace bw
