/*
 * Builds a call record from JSON by two routes, one for one-to-one entries and one for group
 * entries. Both first fill the shared fields, then their own, and last keep a copy of the whole
 * object. A required key that fails ends the build by an exception, so no half-filled record is
 * returned.
 */
#include "app/models/timeline_call.h"

#include "app/models/json_fields.h"

namespace bw {

namespace {

constexpr const char* kRecord = "TimelineCall";

bool isVideoType(const QString& type) { return type.toUpper() == QLatin1String("VIDEO"); }

// A flag that reads as true when missing or null.
bool flagDefaultTrue(const detail::FieldReader& reader, const char* key) { return reader.flag(key, true); }

}  // namespace

std::optional<Instant> TimelineCall::_date(const Json* value, const char* key) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::optional<Instant> at = Instant::parse(detail::toQString(value->get<std::string>()));
  if (!at) throw RecordError(RecordError::Kind::Format, kRecord, key);
  return at->toLocal();
}

namespace {
// The fields both kinds of entry share.
void readSharedFields(const detail::FieldReader& reader, TimelineCall& call) {
  call.id = reader.text("id");
  const std::optional<Instant> created = TimelineCall::_date(reader.value("createdAt"), "createdAt");
  // _date gives none for a missing or non-text value, so a required time needs this check. The
  // dereference below relies on typeError throwing.
  if (!created) reader.typeError("createdAt");
  call.createdAt = *created;
  call.isVideo = isVideoType(reader.text("type"));
  call.endedAt = TimelineCall::_date(reader.value("endedAt"), "endedAt");
}
}  // namespace

TimelineCall TimelineCall::direct(const Json& json) {
  const detail::FieldReader reader(json, kRecord);
  TimelineCall call;
  readSharedFields(reader, call);
  call.status = reader.text("status").toUpper();
  const Json* direction = reader.value("direction");
  // The match is case-sensitive, unlike that of the type: "Outgoing", a missing key or a non-text
  // value all leave the flag false.
  call.outgoing = direction && direction->is_string() && direction->get<std::string>() == "outgoing";
  call.connectedAt = _date(reader.value("connectedAt"), "connectedAt");
  if (const Json* user = reader.nestedObject("user")) call.user = ZevovoDoze::fromJson(*user);
  if (const Json* others = reader.value("othersUsers"); others && others->is_array()) {
    for (const Json& other : *others) {
      // Entries that are not objects are skipped; they do not fail the record.
      if (other.is_object()) call.others.push_back(ZevovoDoze::fromJson(other));
    }
  }
  call.json = json;
  return call;
}

TimelineCall TimelineCall::group(const Json& json) {
  const detail::FieldReader reader(json, kRecord);
  TimelineCall call;
  readSharedFields(reader, call);
  // isGroup() rests on this field, so it is required here, while direct() leaves it unset.
  call.initiator = ZevovoDoze::fromJson(reader.requiredObject("initiator"));
  call.myJoinedAt = _date(reader.value("myJoinedAt"), "myJoinedAt");
  call.myLeftAt = _date(reader.value("myLeftAt"), "myLeftAt");
  call.anyoneElseJoined = flagDefaultTrue(reader, "anyoneElseJoined");
  call.groupId = reader.optText("groupId");
  call.groupName = reader.optText("groupName");
  call.wasRung = flagDefaultTrue(reader, "wasRung");
  call.json = json;
  return call;
}

}  // namespace bw
