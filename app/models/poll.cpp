/*
 * Reads a poll out of a message's JSON text, and turns stored votes, kept as user to options, into
 * option to users. Both functions work on their arguments alone and share no state.
 */
#include "app/models/poll.h"

#include "app/models/json_fields.h"

namespace bw {

using detail::toQString;

std::optional<PollData> PollData::tryParse(const QString& text) {
  // With exceptions off, malformed text comes back as a discarded value, which the next check
  // turns into no poll.
  const Json root = Json::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  const auto q = root.find("q");
  const auto o = root.find("o");
  if (q == root.end() || !q->is_string() || o == root.end() || !o->is_array()) return std::nullopt;

  PollData poll;
  poll.question = toQString(q->get_ref<const std::string&>());
  for (const auto& element : *o) {
    if (!element.is_object()) continue;
    const auto id = element.find("id");
    const auto t = element.find("t");
    if (id == element.end() || !id->is_string() || t == element.end() || !t->is_string()) continue;
    poll.options.append({toQString(id->get_ref<const std::string&>()), toQString(t->get_ref<const std::string&>())});
  }
  // Counted after malformed options were skipped: three entries of which two lack an id leave one,
  // so the text is no poll.
  if (poll.options.size() < 2) return std::nullopt;
  const auto m = root.find("m");
  poll.multiple = m != root.end() && m->is_boolean() && m->get<bool>();
  return poll;
}

OrderedMap<QStringList> votersByOption(const PollVotes& pollVotes) {
  OrderedMap<QStringList> voters;
  for (const auto& [user, options] : pollVotes) {
    QStringList seen;
    for (const QString& option : options) {
      // Choices a, a, b from one user add that user once to a and once to b.
      if (seen.contains(option)) continue;
      seen.append(option);
      if (QStringList* list = voters.find(option)) {
        list->append(user);
      } else {
        voters.insert(option, {user});
      }
    }
  }
  return voters;
}

}  // namespace bw
