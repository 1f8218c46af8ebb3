#pragma once
// The poll that a "POLL" message carries as JSON text, and the voters per option.

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "app/models/message.h"

namespace bw {

struct PollOption {
  QString id;    // "id"
  QString text;  // "t"
  bool operator==(const PollOption&) const = default;
};

struct PollData {
  QString question;          // "q"
  QList<PollOption> options;  // "o", at least two
  bool multiple = false;     // "m", set only by the JSON value true

  // The poll of a message's poll text, or none when it is no poll. Never throws.
  static std::optional<PollData> tryParse(const QString& text);

  bool operator==(const PollData&) const = default;
};

// Option id -> the users who chose it, in the order of the votes map; a user counts once per
// option. Options nobody chose are absent.
OrderedMap<QStringList> votersByOption(const PollVotes& pollVotes);

}  // namespace bw
