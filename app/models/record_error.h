#pragma once
// The one error of the record conversions. A conversion that meets a missing, null or mistyped
// required key, a mistyped optional key or a malformed time stops and throws it; the text names
// the record and the key, never a value (values may be message text).

#include <stdexcept>

#include <QString>

namespace bw {

class RecordError : public std::runtime_error {
 public:
  enum class Kind {
    Type,    // a key is missing, null or of another type
    Format,  // a time text is not a valid ISO-8601 date-time
    Nesting, // a free-form value nests deeper than a record allows
  };

  RecordError(Kind kind, const char* record, const char* key);

  Kind kind() const { return _kind; }
  QString record() const { return _record; }
  QString key() const { return _key; }

 private:
  Kind _kind;
  QString _record;
  QString _key;
};

}  // namespace bw
