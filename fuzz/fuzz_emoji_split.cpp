// Every message text from a peer is split into emoji and plain runs before it is drawn.

#include "app/utils/twemoji_text.h"

#include <QString>

#include "app/data/stickers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Raw UTF-16, so unpaired surrogates and every code point reach the splitter.
  const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(data), qsizetype(size / 2));
  const QList<bw::EmojiRun> runs = bw::splitEmoji(text);
  QString joined;
  bool lastPlain = false;
  for (const bw::EmojiRun& r : runs) {
    if (r.text.isEmpty()) __builtin_trap();
    if (!r.sticker && lastPlain) __builtin_trap();
    lastPlain = !r.sticker;
    joined += r.text;
  }
  if (joined != text) __builtin_trap();
  const QList<bw::InlineSpan> spans = bw::twemojiSpans(text);
  if (spans.size() != runs.size()) __builtin_trap();
  bw::onlyEmojiCount(text);
  return 0;
}
