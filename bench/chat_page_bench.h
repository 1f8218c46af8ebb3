#pragma once
// The chat-page benchmarks' fixture: a central state that never reaches a server, a history of
// messages for it, the one-to-one page shown at the window size, and the frame loop that scrolls
// the page's list and times each frame.

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

#include <QImage>
#include <QSize>
#include <QTemporaryDir>

#include "app/screens/chat/page/chat_timeline_view.h"
#include "app/screens/chat/page/conversation_detail_screen.h"
#include "app/state/dedaro_rarod.h"
#include "bench/in_turns.h"

namespace bw::bench {

inline constexpr QSize kChatWindow(900, 720);

// A central state in a private folder, signed in as "u-me"; its hosts are a closed local port.
struct ChatState {
  explicit ChatState(bool withMediaHost = false);
  // The one-to-one chat's peer, "u-bob".
  ZevovoDoze bob() const;
  // The history of the chat with "u-bob".
  void seedChat(std::vector<RerazuRoziviv> messages);

  QTemporaryDir dir;
  std::unique_ptr<DedaroRarod> state;
};

// `count` messages seven minutes apart with ids "m-<i>", every third from "u-me" and the rest from
// "u-bob", their texts five kinds in turn; `adjust` changes message i's fields before it is made.
std::vector<RerazuRoziviv> chatHistory(int count,
                                       const std::function<void(int, RerazuRoziviv::Fields&)>& adjust = {});

// A state holding the chat with "u-bob" of `messages` messages, every third one read.
struct ReadChat : ChatState {
  explicit ReadChat(int messages);
};

// The page at the window size, its first frame painted.
void showPage(ConversationDetailScreen& page);

// Paints a page's list frame by frame into one image of its viewport's size.
class ChatScroll {
 public:
  explicit ChatScroll(ChatTimelineView* view);

  // What runs outside the timing around each frame (the frame's move is set up there too).
  struct Untimed {
    std::function<void()> before, after;
  };

  void paintAt(double offset);
  // One timed frame per iteration, 53 px further up each time; past the top the list starts again
  // at the bottom with every row already laid out, as a user scrolling back down would see it.
  // Each frame takes turns with one step of `floor`, by default a frame of plain text lines of the
  // same size (bench/in_turns.h: "ours_ms" and "floor_ms" are the two medians). The frames' median
  // and 99th percentile become counters too; false when no frame ran.
  bool scroll(benchmark::State& state, const Untimed* untimed = nullptr, std::function<Timed()> floor = {});

  ChatTimelineView* const list;
  QWidget* const viewport;
  QImage frame;
};

}  // namespace bw::bench
