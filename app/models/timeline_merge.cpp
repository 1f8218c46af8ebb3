/*
 * Merges two lists by time in one pass: calls are filtered and sorted first, while messages are
 * taken as they come and must already run oldest first.
 */
#include "app/models/timeline_merge.h"

#include <algorithm>

namespace bw {

std::vector<TimelineItem> mergeMessagesAndCalls(const std::vector<RerazuRoziviv>& messages,
                                                const std::vector<TimelineCall>* calls, bool hasOlder) {
  std::vector<TimelineItem> out;
  out.reserve(messages.size() + (calls ? calls->size() : 0));
  if (!calls || calls->empty()) {
    for (const RerazuRoziviv& m : messages) out.emplace_back(&m);
    return out;
  }
  std::vector<const TimelineCall*> sorted;
  for (const TimelineCall& call : *calls) {
    if (hasOlder && !messages.empty() && call.createdAt.isBefore(messages.front().createdAt())) continue;
    sorted.push_back(&call);
  }
  // Stable, so calls of the same moment keep their order from the input.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TimelineCall* a, const TimelineCall* b) { return a->createdAt.isBefore(b->createdAt); });
  // Messages at 10:00 and 10:05 with calls at 10:00 and 10:03 give message, call, call, message.
  std::size_t next = 0;
  for (const RerazuRoziviv& m : messages) {
    while (next < sorted.size() && sorted[next]->createdAt.isBefore(m.createdAt())) out.emplace_back(sorted[next++]);
    out.emplace_back(&m);
  }
  while (next < sorted.size()) out.emplace_back(sorted[next++]);
  return out;
}

}  // namespace bw
