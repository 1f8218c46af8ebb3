#pragma once
// A chat's messages and its call records in one timeline, oldest first.

#include <variant>
#include <vector>

#include "app/models/message.h"
#include "app/models/timeline_call.h"

namespace bw {

// Points into the lists it was made from, which must outlive it.
using TimelineItem = std::variant<const RerazuRoziviv*, const TimelineCall*>;

// Each call goes before the first message that is strictly later than it (a call at the same
// moment as a message follows it), the rest after the last message. While older messages remain
// unloaded, calls older than the first loaded message are left out: they belong to that history.
// The messages keep their order. Without calls the result is the messages alone.
std::vector<TimelineItem> mergeMessagesAndCalls(const std::vector<RerazuRoziviv>& messages,
                                                const std::vector<TimelineCall>* calls, bool hasOlder);

}  // namespace bw
