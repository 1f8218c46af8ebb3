#pragma once
// One call-history record, of a one-to-one call or of a group call: shown in the calls list and
// among a chat's messages. A record is a group record exactly when `initiator` is present.
// Both factories keep the object they read, unchanged, so the cache can store it and read it back.

#include <optional>
#include <vector>

#include <QString>

#include "app/models/chat_records.h"
#include "app/models/json.h"
#include "app/utils/instant.h"

namespace bw {

class TimelineCall {
 public:
  // From one entry of the one-to-one call history. Throws RecordError when "id", "createdAt",
  // "type" or "status" is missing or mistyped, or a time text does not parse.
  static TimelineCall direct(const Json& json);
  // From one entry of a group call history. Throws RecordError when "id", "createdAt", "type" or
  // the "initiator" object is missing or mistyped, or a time text does not parse.
  static TimelineCall group(const Json& json);

  // A text parsed as an ISO-8601 date-time and turned to local time; any other value gives none.
  // Throws RecordError for a text that does not parse.
  static std::optional<Instant> _date(const Json* value, const char* key);

  QString id;
  Instant createdAt;
  bool isVideo = false;
  std::optional<Instant> endedAt;
  std::optional<QString> status;  // upper-cased; one-to-one records only
  bool outgoing = false;
  std::optional<Instant> connectedAt;
  std::optional<ZevovoDoze> user;
  std::vector<ZevovoDoze> others;
  std::optional<ZevovoDoze> initiator;
  std::optional<Instant> myJoinedAt;
  std::optional<Instant> myLeftAt;
  bool anyoneElseJoined = true;
  std::optional<QString> groupId;
  std::optional<QString> groupName;
  bool wasRung = true;
  Json json;

  bool isGroup() const { return initiator.has_value(); }
  // A group record that this user left without having joined: the ring was declined.
  bool iDeclined() const { return isGroup() && !myJoinedAt && myLeftAt; }

 private:
  TimelineCall() = default;
};

}  // namespace bw
