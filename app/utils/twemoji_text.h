#pragma once
// Emoji inside text: a text split into plain runs and single catalogue emoji by longest match,
// and the inline spans that draw each emoji as its catalogue image.

#include <QList>
#include <QString>

#include <optional>

#include "app/utils/inline_spans.h"

namespace bw {

class TextController;

struct EmojiRun {
  QString text;                         // the characters exactly as in the input
  const StickerInfo* sticker = nullptr; // the entry of an emoji run; nullptr for plain text
};

// Joined, the runs' texts give the input back. One emoji per emoji run; plain runs are never
// empty and never follow each other. An unpaired surrogate is a code point of its own.
QList<EmojiRun> splitEmoji(const QString& text);

// Plain runs as text spans in `style`, emoji as images of 1.25 x the font size (14 without one).
QList<InlineSpan> twemojiSpans(const QString& text, const std::optional<TextStyle>& style = std::nullopt);

// 1, 2 or 3 when the text is that many emoji with nothing but white space around them.
std::optional<int> onlyEmojiCount(const QString& text);

// The spans with each plain text span (no link, no children) expanded by twemojiSpans.
QList<InlineSpan> withTwemoji(const QList<InlineSpan>& spans);

// Puts `text` over the selection, or at the end when there is no valid selection, with the
// caret after it; the controller notifies once.
void insertEmoji(TextController& controller, const QString& text);

// The font size an emoji image is sized from when a style has none.
inline constexpr double kDefaultEmojiFontSize = 14;

}  // namespace bw
