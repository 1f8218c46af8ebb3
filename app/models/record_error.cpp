/*
 * Builds the error's text from the constructor's arguments rather than the fields, because the
 * base class is initialised before them.
 */
#include "app/models/record_error.h"

#include <string>

namespace bw {

namespace {

// Kind Type with record TimelineCall and key id gives: TimelineCall: missing or mistyped "id".
std::string describe(RecordError::Kind kind, const char* record, const char* key) {
  std::string text = record;
  switch (kind) {
    case RecordError::Kind::Type: text += ": missing or mistyped \""; break;
    case RecordError::Kind::Format: text += ": malformed time in \""; break;
    case RecordError::Kind::Nesting: text += ": too deeply nested \""; break;
  }
  text += key;
  text += '"';
  return text;
}

}  // namespace

RecordError::RecordError(Kind kind, const char* record, const char* key)
    : std::runtime_error(describe(kind, record, key)),
      _kind(kind),
      _record(QString::fromUtf8(record)),
      _key(QString::fromUtf8(key)) {}

}  // namespace bw
