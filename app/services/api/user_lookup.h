#pragma once
// Finding someone by the phone number or username the user typed on the new-chat screen.

#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

#include "app/models/chat_records.h"

namespace bw {

class ApiClient;

// What a typed query asks for: a lookup by phone (the number in international form) or by username.
struct UserLookupQuery {
  enum class By { Phone, Username };
  By by;
  QString value;
  bool operator==(const UserLookupQuery&) const = default;
};

// Blanks and the marks "-", "(", ")", "/", "." between digits still make a phone number; anything
// else is a username, without one leading "@".
UserLookupQuery classifyUserLookup(const QString& query, const std::optional<QString>& myPhone);

// The user the REST client finds for a typed query; its failures ("User not found") reach the caller.
QCoro::Task<ZevovoDoze> lookupUser(ApiClient& api, QString query, std::optional<QString> myPhone);

// A number in international form, beginning with "+". A national number (one leading "0") takes
// the country code of the user's own number, "381" when that is unknown.
QString toInternationalPhone(const QString& number, const std::optional<QString>& myPhone);

}  // namespace bw
