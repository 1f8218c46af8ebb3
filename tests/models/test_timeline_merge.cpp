// A chat's messages and call records merged into one timeline.
#include <gtest/gtest.h>

#include "app/models/timeline_merge.h"

namespace bw {
namespace {

Instant at(int minute) { return Instant::fromMillis(1'700'000'000'000LL + minute * 60'000LL, true); }

RerazuRoziviv message(const char* id, int minute) {
  RerazuRoziviv::Fields f;
  f.id = QString::fromLatin1(id);
  f.createdAt = at(minute);
  return RerazuRoziviv(f);
}

TimelineCall call(const char* id, int minute) {
  // Records carry local times; the merge compares moments.
  Json j = {{"id", id}, {"createdAt", at(minute).toLocal().toIso8601().toStdString()}, {"type", "audio"}, {"status", "missed"}};
  return TimelineCall::direct(j);
}

std::string ids(const std::vector<TimelineItem>& items) {
  std::string out;
  for (const TimelineItem& item : items) {
    if (!out.empty()) out += ' ';
    if (const auto* m = std::get_if<const RerazuRoziviv*>(&item)) out += (*m)->id().toStdString();
    else out += std::get<const TimelineCall*>(item)->id.toStdString();
  }
  return out;
}

TEST(MergeMessagesAndCalls, PlacesCallsByTime) {
  const std::vector<RerazuRoziviv> messages = {message("m1", 10), message("m2", 20), message("m3", 30)};
  struct Case {
    const char* name;
    std::vector<TimelineCall> calls;
    bool hasOlder;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"no calls", {}, false, "m1 m2 m3"},
      {"between, unsorted", {call("c2", 25), call("c1", 15)}, false, "m1 c1 m2 c2 m3"},
      {"same moment follows the message", {call("c1", 20)}, false, "m1 m2 c1 m3"},
      {"after the last", {call("c1", 40)}, false, "m1 m2 m3 c1"},
      {"older calls kept when all is loaded", {call("c0", 5)}, false, "c0 m1 m2 m3"},
      {"older calls left out while more history exists", {call("c0", 5), call("c1", 10)}, true, "m1 c1 m2 m3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(mergeMessagesAndCalls(messages, &c.calls, c.hasOlder)), c.expected) << c.name;
  }
  EXPECT_EQ(ids(mergeMessagesAndCalls(messages, nullptr, true)), "m1 m2 m3");
  const std::vector<TimelineCall> onlyCalls = {call("c2", 2), call("c1", 1)};
  EXPECT_EQ(ids(mergeMessagesAndCalls({}, &onlyCalls, true)), "c1 c2") << "no messages: every call, sorted";
}

}  // namespace
}  // namespace bw
