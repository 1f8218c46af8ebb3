// Records arrive as JSON from the service, the engine and other devices: every reader must either
// read a record or refuse it with a RecordError, and what it reads must write and read back.

#include <cstdint>
#include <cstdlib>

#include "app/models/models.h"
#include "app/utils/text_formatting.h"

namespace {

[[noreturn]] void fault() { __builtin_trap(); }

template <typename Record>
void checkRecord(const bw::Json& input) {
  std::optional<Record> record;
  try {
    record.emplace(Record::fromJson(input));
  } catch (const bw::RecordError&) {
    return;
  }
  const bw::Json written = record->toJson();
  const bw::Json again = Record::fromJson(written).toJson();  // a refusal here escapes as a fault
  if (again != written) fault();
}

void checkItem(const bw::Json& input) {
  const bw::Json shown = bw::pcEngineItemOf(input);
  auto isTrue = [&](const char* key) {
    const auto it = input.is_object() ? input.find(key) : input.end();
    return input.is_object() && it != input.end() && it->is_boolean() && it->get<bool>();
  };
  const bool withheld = isTrue("deleted") || isTrue("failed") || isTrue("viewOnce");
  for (const auto& [key, value] : shown.items()) {
    if (!key.empty() && key[0] == '_') fault();
    if (withheld && (key == "text" || key == "sticker" || key == "poll" || key == "media")) fault();
  }

  for (const bw::Json* item : {&input, &shown}) {
    std::optional<bw::RerazuRoziviv> message;
    try {
      message.emplace(bw::RerazuRoziviv::fromItem(*item));
    } catch (const bw::RecordError&) {
      continue;
    }
    const bw::Json written = message->toItem();
    if (bw::RerazuRoziviv::fromItem(written).toItem() != written) fault();
    (void)message->previewText();
    (void)message->snippet();
    (void)message->albumPos();
  }
}

void checkFormatting(const QString& text) {
  const QString stripped = bw::stripFormatting(text);
  if (stripped.size() > text.size()) fault();
  QString joined;
  for (const bw::FormatRun& run : bw::parseFormatting(text)) {
    if (run.text.isEmpty()) fault();
    joined += run.text;
  }
  if (joined != stripped) fault();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* begin = reinterpret_cast<const char*>(data);
  checkFormatting(QString::fromUtf8(begin, static_cast<qsizetype>(size)));
  (void)bw::PollData::tryParse(QString::fromUtf8(begin, static_cast<qsizetype>(size)));

  const bw::Json input = bw::Json::parse(begin, begin + size, nullptr, /*allow_exceptions=*/false);
  if (input.is_discarded()) return 0;
  checkRecord<bw::ZevovoDoze>(input);
  checkRecord<bw::LastMessageMeta>(input);
  checkRecord<bw::LastCallMeta>(input);
  checkRecord<bw::DazoreRizivividiza>(input);
  checkRecord<bw::ZuvevoVovud>(input);
  checkRecord<bw::VudidiDuvodIvidev>(input);
  checkRecord<bw::ContactEntry>(input);
  try {
    (void)bw::PendingGroupRequest::fromJson(input);
  } catch (const bw::RecordError&) {
  }
  // Copies of items recurse; the engine bounds nesting where it parses, and so does this harness.
  if (bw::jsonNestingWithin(input, 64)) checkItem(input);
  return 0;
}
