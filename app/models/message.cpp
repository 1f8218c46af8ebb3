/*
 * Converts message records between their JSON item form and an immutable C++ value, and derives
 * the short texts that stand for a message in lists and quotes. fromItem() checks each key through
 * one FieldReader and fills a Fields value; toItem() writes the same keys back, leaving out the
 * local sending state, which therefore does not survive a round trip. copyWith() is the way to a
 * changed message. previewText() and snippet() both test the message's state before its content,
 * then share mediaPreviewLabel(), and fall back to the text without its formatting when there is
 * no label.
 */
#include "app/models/message.h"

#include <sodium.h>

#include <stdexcept>

#include "app/l10n/tr.h"
#include "app/models/json_fields.h"
#include "app/models/poll.h"
#include "app/utils/text_formatting.h"

namespace bw {

using detail::FieldReader;
using detail::textOrNull;
using detail::timeOrNull;
using detail::timeText;
using detail::toQString;

namespace {

constexpr const char* kRecord = "RerazuRoziviv";
// Media maps are flat apart from lists such as the waveform; far deeper nesting is refused.
constexpr int kMaxMediaNesting = 16;

// A single emoji that is not a string fails the whole record, although a "reactions" value that is
// no object is merely ignored. The error names the outer key, not the user.
Reactions readReactions(const FieldReader& r) {
  Reactions reactions;
  const Json* value = r.value("reactions");
  if (!value || !value->is_object()) return reactions;
  for (const auto& [user, emoji] : value->items()) {
    if (!emoji.is_string()) r.typeError("reactions");
    reactions.insert(toQString(user), toQString(emoji.get_ref<const std::string&>()));
  }
  return reactions;
}

// Users and their options keep the order of the JSON. A user with an empty array stays in the map
// with no ids, which differs from a user who is not in it.
PollVotes readPollVotes(const FieldReader& r) {
  PollVotes votes;
  const Json* value = r.value("pollVotes");
  if (!value || !value->is_object()) return votes;
  for (const auto& [user, options] : value->items()) {
    if (!options.is_array()) r.typeError("pollVotes");
    QStringList ids;
    ids.reserve(static_cast<qsizetype>(options.size()));
    for (const auto& option : options) {
      if (!option.is_string()) r.typeError("pollVotes");
      ids.append(toQString(option.get_ref<const std::string&>()));
    }
    votes.insert(toQString(user), std::move(ids));
  }
  return votes;
}

std::optional<Json> readMedia(const FieldReader& r) {
  const Json* value = r.value("media");
  if (!value) return std::nullopt;
  // Unlike reactions and votes, media of another type is an error, which keeps the rule that a set
  // media value is an object.
  if (!value->is_object()) r.typeError("media");
  // This must come before the return below, which copies the value: copying recurses once per
  // level, while the check does not.
  if (!jsonNestingWithin(*value, kMaxMediaNesting)) throw RecordError(RecordError::Kind::Nesting, kRecord, "media");
  return *value;
}

Json reactionsJson(const Reactions& reactions) {
  Json j = Json::object();
  for (const auto& [user, emoji] : reactions) j[user.toStdString()] = emoji.toStdString();
  return j;
}

Json pollVotesJson(const PollVotes& votes) {
  Json j = Json::object();
  for (const auto& [user, options] : votes) {
    Json list = Json::array();
    for (const QString& option : options) list.push_back(option.toStdString());
    j[user.toStdString()] = std::move(list);
  }
  return j;
}

QString plainText(const std::optional<QString>& text) { return text ? stripFormatting(*text) : QString(); }

}  // namespace

// The initialisers run in the order written, so with several bad keys the error names the first of
// them. A missing or null recipientId becomes an empty string, and toItem() writes it back as ""
// and not as null. The three local fields start cleared, whatever the item holds.
RerazuRoziviv RerazuRoziviv::fromItem(const Json& item) {
  const FieldReader r(item, kRecord);
  return RerazuRoziviv({
      .id = r.text("id"),
      .senderId = r.text("senderId"),
      .recipientId = r.optText("recipientId").value_or(QString()),
      .groupId = r.optText("groupId"),
      .createdAt = r.time("createdAt"),
      .text = r.optText("text"),
      .mediaType = r.optText("mediaType"),
      .sticker = r.optText("sticker"),
      .media = readMedia(r),
      .viewOnce = r.flag("viewOnce", false),
      .viewed = r.flag("viewed", false),
      .deleted = r.flag("deleted", false),
      .deletedByAdmin = r.flag("deletedByAdmin", false),
      .failed = r.flag("failed", false),
      .editedAt = r.optTime("editedAt"),
      .readAt = r.optTime("readAt"),
      .deliveredAt = r.optTime("deliveredAt"),
      .replyToId = r.optText("replyToId"),
      .pinned = r.flag("pinned", false),
      .reactions = readReactions(r),
      .poll = r.optText("poll"),
      .pollVotes = readPollVotes(r),
      .pending = false,
      .sendFailed = false,
      .uploadProgress = std::nullopt,
  });
}

Json RerazuRoziviv::toItem() const {
  // The keys are distinct and fixed: appended to a map of the right size, without a search each.
  Json j = Json::object();
  auto& map = j.get_ref<Json::object_t&>();
  // Matches the number of appends below. With a smaller reserve the map would grow on the way and
  // copy the members already in it, a large media value included.
  map.reserve(22);
  // emplace_back() does not look for an existing key, so a key added here twice would appear twice
  // in the output. The order of these lines is the key order of the item.
  map.emplace_back("id", _f.id.toStdString());
  map.emplace_back("senderId", _f.senderId.toStdString());
  map.emplace_back("recipientId", _f.recipientId.toStdString());
  map.emplace_back("groupId", textOrNull(_f.groupId));
  map.emplace_back("createdAt", timeText(_f.createdAt));
  map.emplace_back("text", textOrNull(_f.text));
  map.emplace_back("mediaType", textOrNull(_f.mediaType));
  map.emplace_back("sticker", textOrNull(_f.sticker));
  map.emplace_back("media", _f.media ? *_f.media : Json(nullptr));
  map.emplace_back("viewOnce", _f.viewOnce);
  map.emplace_back("viewed", _f.viewed);
  map.emplace_back("deleted", _f.deleted);
  map.emplace_back("deletedByAdmin", _f.deletedByAdmin);
  map.emplace_back("failed", _f.failed);
  map.emplace_back("editedAt", timeOrNull(_f.editedAt));
  map.emplace_back("readAt", timeOrNull(_f.readAt));
  map.emplace_back("deliveredAt", timeOrNull(_f.deliveredAt));
  map.emplace_back("replyToId", textOrNull(_f.replyToId));
  map.emplace_back("pinned", _f.pinned);
  map.emplace_back("reactions", reactionsJson(_f.reactions));
  map.emplace_back("poll", textOrNull(_f.poll));
  map.emplace_back("pollVotes", pollVotesJson(_f.pollVotes));
  return j;
}

// Since unset means "keep", this cannot clear editedAt, readAt, text or media; it can only replace
// them. Code that changes another field during an upload must pass the current uploadProgress
// along.
RerazuRoziviv RerazuRoziviv::copyWith(const Overrides& o) const {
  Fields f = _f;
  if (o.editedAt) f.editedAt = o.editedAt;
  if (o.media) f.media = o.media;
  if (o.pending) f.pending = *o.pending;
  if (o.pinned) f.pinned = *o.pinned;
  if (o.pollVotes) f.pollVotes = *o.pollVotes;
  if (o.reactions) f.reactions = *o.reactions;
  if (o.readAt) f.readAt = o.readAt;
  if (o.sendFailed) f.sendFailed = *o.sendFailed;
  if (o.text) f.text = o.text;
  f.uploadProgress = o.uploadProgress;
  if (o.viewed) f.viewed = *o.viewed;
  return RerazuRoziviv(std::move(f));
}

// An empty optional compares unequal to any kind, so a plain text message is not a system one.
bool RerazuRoziviv::isSystem() const { return _f.mediaType == media_type::kSystem; }

bool RerazuRoziviv::isPoll() const { return _f.mediaType == media_type::kPoll; }

// An unknown kind counts as media too, in line with itemContentKey(), which gives "media" for it.
bool RerazuRoziviv::isMedia() const {
  return _f.mediaType && *_f.mediaType != media_type::kSticker && *_f.mediaType != media_type::kSystem &&
         *_f.mediaType != media_type::kPoll;
}

// An absent map, a missing key and a value that is no string all give none; nothing here throws.
std::optional<QString> RerazuRoziviv::mediaText(const char* key) const {
  if (!_f.media) return std::nullopt;
  const auto it = _f.media->find(key);
  if (it == _f.media->end() || !it->is_string()) return std::nullopt;
  return toQString(it->get_ref<const std::string&>());
}

std::optional<QString> RerazuRoziviv::albumId() const { return mediaText("albumId"); }

int RerazuRoziviv::albumPos() const {
  const auto id = albumId();
  if (!id) return 0;
  // For "ab12#3" the last "#" is at index 4, so the tail is "3" and the position 3. Without a "#",
  // lastIndexOf() gives -1 and the tail is the whole id.
  const QString tail = id->mid(id->lastIndexOf(u'#') + 1);
  // Decimal digits only, with an optional sign: "1e3" or " 3" are no position.
  bool ok = false;
  const int pos = tail.toInt(&ok, 10);
  // toInt() skips surrounding white space, hence the comparison with the trimmed tail. A number
  // too large for int also clears ok and gives 0.
  if (!ok || tail.trimmed() != tail) return 0;
  return pos;
}

// The order of the tests decides: a deleted view-once photo shows as deleted, and a view-once
// photo never reveals its kind.
QString RerazuRoziviv::previewText() const {
  const auto& t = l10n();
  if (_f.deleted) return _f.deletedByAdmin ? t.previewDeletedByAdmin() : t.previewDeleted();
  if (_f.failed) return t.previewUnavailable();
  if (_f.viewOnce) return t.previewViewOnce();
  if (isSystem()) {
    // A plain search for the quoted word; the text is not parsed as JSON. System messages are
    // settled here because mediaPreviewLabel() would give all of them the group update label.
    if (_f.text && _f.text->contains(u"\"identity-changed\"")) return t.previewSafetyCodeChanged();
    return t.mediaLabelGroupUpdate();
  }
  if (auto label = mediaPreviewLabel(_f.mediaType, mediaText("mimeType"), _f.poll)) return *label;
  return plainText(_f.text);
}

// Unlike previewText(), this makes no difference for a deletion by an admin and does not test the
// failed flag. It is never empty: text that is empty once stripped becomes "...", and line breaks
// become spaces.
QString RerazuRoziviv::snippet() const {
  const auto& t = l10n();
  if (_f.deleted) return t.previewDeleted();
  if (_f.viewOnce) return t.previewViewOnce();
  if (auto label = mediaPreviewLabel(_f.mediaType, mediaText("mimeType"), _f.poll)) return *label;
  QString text = plainText(_f.text);
  if (text.isEmpty()) return QStringLiteral("...");
  return text.replace(u'\n', u' ');
}

std::optional<QString> mediaPreviewLabel(const std::optional<QString>& mediaType,
                                         const std::optional<QString>& mimeType,
                                         const std::optional<QString>& pollText) {
  if (!mediaType) return std::nullopt;
  const auto& t = l10n();
  const QString& kind = *mediaType;
  if (kind == media_type::kPoll) {
    // A poll whose text is absent or cannot be parsed still gets the general poll label.
    if (pollText) {
      if (auto poll = PollData::tryParse(*pollText)) return t.mediaLabelPollQuestion(poll->question);
    }
    return t.mediaLabelPoll();
  }
  // An absent mimeType compares unequal, so such an image is labelled as a photo.
  if (kind == media_type::kImage) return mimeType == u"image/gif" ? t.mediaLabelGif() : t.mediaLabelPhoto();
  if (kind == media_type::kVideo) return t.mediaLabelVideo();
  if (kind == media_type::kVoice) return t.mediaLabelVoice();
  if (kind == media_type::kDocument) return t.mediaLabelDocument();
  if (kind == media_type::kSticker) return t.mediaLabelSticker();
  if (kind == media_type::kSystem) return t.mediaLabelGroupUpdate();
  return std::nullopt;
}

QString newAlbumId() {
  // sodium_init() may be called repeatedly: it returns 1 when the library is already set up, so
  // only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

}  // namespace bw
