/*
 * Builds a chat with u-bob in temporary storage and times scrolling through it, one painted frame
 * per step. The history comes from fixed texts and times, so equal counts give equal chats. A page
 * is laid out at its fixed size before a ChatScroll is made on its list, because the frame image
 * takes the viewport's size once, at construction. Each timed step then moves the list and paints
 * into that same image.
 */
#include "bench/chat_page_bench.h"

#include "bench/frame_times.h"

namespace bw::bench {

ChatState::ChatState(bool withMediaHost) {
  DedaroRarodOptions o;
  o.apiHost = QUrl(u"http://127.0.0.1:9"_qs);
  if (withMediaHost) o.mediaHost = o.apiHost;
  o.cachePath = dir.filePath(u"cache"_qs);
  o.keyStorePath = dir.filePath(u"keys"_qs);
  o.messageFolder = dir.filePath(u"messages"_qs);
  o.pairingPath = dir.filePath(u"pairing"_qs);
  state = std::make_unique<DedaroRarod>(o);
  state->myUserId = u"u-me"_qs;
}

ZevovoDoze ChatState::bob() const {
  ZevovoDoze::Fields f;
  f.id = u"u-bob"_qs;
  f.username = u"bob"_qs;
  return ZevovoDoze(f);
}

void ChatState::seedChat(std::vector<RerazuRoziviv> messages) {
  DedaroRarod::setList(state->history, u"u-bob"_qs, std::move(messages));
}

// Message 4, for example, is from u-bob, 28 minutes after the start, with the last text. The hook
// runs after these defaults, so it can override them.
std::vector<RerazuRoziviv> chatHistory(int count, const std::function<void(int, RerazuRoziviv::Fields&)>& adjust) {
  static const QString words[] = {u"sure"_qs, u"see you at the station at nine, I'll bring the tickets"_qs,
                                  u"ok 👍"_qs, u"did you read the article? https://example.com/a/b"_qs,
                                  u"That was *really* good, thanks again for dinner 😀"_qs};
  std::vector<RerazuRoziviv> out;
  out.reserve(std::size_t(count));
  const std::int64_t start = 1'770'000'000'000LL;
  for (int i = 0; i < count; ++i) {
    RerazuRoziviv::Fields f;
    f.id = u"m-"_qs + QString::number(i);
    f.senderId = i % 3 ? u"u-bob"_qs : u"u-me"_qs;
    f.createdAt = Instant::fromMillis(start + std::int64_t(i) * 7 * 60'000, true);
    f.text = words[i % 5];
    if (adjust) adjust(i, f);
    out.emplace_back(f);
  }
  return out;
}

ReadChat::ReadChat(int messages) {
  seedChat(chatHistory(messages, [](int i, RerazuRoziviv::Fields& f) {
    // The same test makes u-me the sender in chatHistory, so only own messages are marked read;
    // change both together.
    if (i % 3 == 0) f.readAt = f.createdAt;
  }));
}

void showPage(ConversationDetailScreen& page) {
  page.resize(kChatWindow);
  QImage whole(kChatWindow, QImage::Format_ARGB32_Premultiplied);
  page.render(&whole);
}

ChatScroll::ChatScroll(ChatTimelineView* view)
    : list(view), viewport(view->viewport()), frame(viewport->size(), QImage::Format_ARGB32_Premultiplied) {}

void ChatScroll::paintAt(double offset) {
  list->jumpTo(offset);
  viewport->render(&frame);
}

bool ChatScroll::scroll(benchmark::State& state, const Untimed* untimed, std::function<Timed()> floor) {
  double offset = 0;
  // One frame, its move and the untimed work around it outside its own timing.
  auto step = [&] {
    offset += 53;
    // Past the end the scroll restarts at the top: with an extent of 100 the offsets run 53, 0,
    // 53.
    if (offset > list->maxScrollExtent()) offset = 0;
    if (untimed && untimed->before) untimed->before();
    const Timed painted = timed([&] {
      list->jumpTo(offset);
      viewport->render(&frame);
    });
    benchmark::DoNotOptimize(frame.bits());
    if (untimed && untimed->after) untimed->after();
    return painted;
  };
  if (!floor) {
    // The text frame is made once and kept in the lambda, so its construction stays out of the
    // floor's timing.
    floor = [text = TextFrame(frame.size())]() mutable { return timed(text); };
  }
  std::vector<double> frames = timeInTurns(state, step, floor).oursMs;
  return reportFrames(state, frames);
}

}  // namespace bw::bench
