#pragma once
// RerazuRoziviv: one message of a one-to-one chat or a group, made from the engine's public message
// item and turned back into one for the cache. Immutable; copyWith makes a changed copy.

#include <optional>

#include <QString>
#include <QStringList>
#include <QStringView>

#include "app/models/json.h"
#include "app/models/ordered_map.h"
#include "app/utils/instant.h"

namespace bw {

// The message kinds carried in "mediaType" (none for text).
namespace media_type {
inline constexpr QStringView kImage = u"IMAGE";
inline constexpr QStringView kVideo = u"VIDEO";
inline constexpr QStringView kVoice = u"VOICE";
inline constexpr QStringView kDocument = u"DOCUMENT";
inline constexpr QStringView kSticker = u"STICKER";
inline constexpr QStringView kPoll = u"POLL";
inline constexpr QStringView kSystem = u"SYSTEM";
}  // namespace media_type

using Reactions = OrderedMap<QString>;       // user id -> emoji
using PollVotes = OrderedMap<QStringList>;   // user id -> chosen option ids

class RerazuRoziviv {
 public:
  // Every field of the record. Flags default to false, maps to empty, the rest to none.
  struct Fields {
    QString id{};
    QString senderId{};
    QString recipientId{};
    std::optional<QString> groupId{};
    Instant createdAt{};
    std::optional<QString> text{};
    std::optional<QString> mediaType{};
    std::optional<QString> sticker{};
    std::optional<Json> media{};  // always a JSON object when set
    bool viewOnce = false;
    bool viewed = false;
    bool deleted = false;
    bool deletedByAdmin = false;
    bool failed = false;
    std::optional<Instant> editedAt{};
    std::optional<Instant> readAt{};
    std::optional<Instant> deliveredAt{};
    std::optional<QString> replyToId{};
    bool pinned = false;
    Reactions reactions{};
    std::optional<QString> poll{};  // the poll as JSON text
    PollVotes pollVotes{};
    // Local only, never in the item form.
    bool pending = false;
    bool sendFailed = false;
    std::optional<double> uploadProgress{};

    bool operator==(const Fields&) const = default;
  };

  // The fields copyWith may replace. A field left unset keeps its value, except uploadProgress,
  // which is always taken as given (so a copy without it has no upload progress).
  struct Overrides {
    std::optional<Instant> editedAt{};
    std::optional<Json> media{};
    std::optional<bool> pending{};
    std::optional<bool> pinned{};
    std::optional<PollVotes> pollVotes{};
    std::optional<Reactions> reactions{};
    std::optional<Instant> readAt{};
    std::optional<bool> sendFailed{};
    std::optional<QString> text{};
    std::optional<double> uploadProgress{};
    std::optional<bool> viewed{};
  };

  explicit RerazuRoziviv(Fields fields) : _f(std::move(fields)) {}

  // Reads an item. Throws RecordError when a required key is missing, null or mistyped, an
  // optional key is mistyped, or a time is malformed. A "reactions" or "pollVotes" value that is
  // not an object reads as empty. A "media" map nested more than 16 levels deep is refused.
  static RerazuRoziviv fromItem(const Json& item);
  // The twenty-two item keys in their fixed order, null for absent values.
  Json toItem() const;

  RerazuRoziviv copyWith(const Overrides& overrides) const;

  const QString& id() const { return _f.id; }
  const QString& senderId() const { return _f.senderId; }
  const QString& recipientId() const { return _f.recipientId; }
  const std::optional<QString>& groupId() const { return _f.groupId; }
  const Instant& createdAt() const { return _f.createdAt; }
  const std::optional<QString>& text() const { return _f.text; }
  const std::optional<QString>& mediaType() const { return _f.mediaType; }
  const std::optional<QString>& sticker() const { return _f.sticker; }
  const std::optional<Json>& media() const { return _f.media; }
  bool viewOnce() const { return _f.viewOnce; }
  bool viewed() const { return _f.viewed; }
  bool deleted() const { return _f.deleted; }
  bool deletedByAdmin() const { return _f.deletedByAdmin; }
  bool failed() const { return _f.failed; }
  const std::optional<Instant>& editedAt() const { return _f.editedAt; }
  const std::optional<Instant>& readAt() const { return _f.readAt; }
  const std::optional<Instant>& deliveredAt() const { return _f.deliveredAt; }
  const std::optional<QString>& replyToId() const { return _f.replyToId; }
  bool pinned() const { return _f.pinned; }
  const Reactions& reactions() const { return _f.reactions; }
  const std::optional<QString>& poll() const { return _f.poll; }
  const PollVotes& pollVotes() const { return _f.pollVotes; }
  bool pending() const { return _f.pending; }
  bool sendFailed() const { return _f.sendFailed; }
  const std::optional<double>& uploadProgress() const { return _f.uploadProgress; }
  const Fields& fields() const { return _f; }

  bool isSystem() const;
  bool isPoll() const;
  bool isMedia() const;  // a kind other than sticker, system and poll
  // The media map's "albumId" text, if any.
  std::optional<QString> albumId() const;
  // The number after the album id's last "#"; 0 without an album id or number.
  int albumPos() const;
  // The one-line text of reply quotes, the pinned bar and the reply and edit banners.
  QString snippet() const;
  // The chat-list line of this message; may hold line breaks and may be empty.
  QString previewText() const;

  bool operator==(const RerazuRoziviv& other) const { return _f == other._f; }

 private:
  std::optional<QString> mediaText(const char* key) const;
  Fields _f;
};

// The label of a message kind in the current language ("📷 Photo", "📊 Poll: question", ...),
// or none for text and unknown kinds.
std::optional<QString> mediaPreviewLabel(const std::optional<QString>& mediaType,
                                         const std::optional<QString>& mimeType = std::nullopt,
                                         const std::optional<QString>& pollText = std::nullopt);

// A fresh random album id: 32 lower-case hexadecimal digits from the secure random source.
QString newAlbumId();

}  // namespace bw
