#pragma once
// One line of text with emoji drawn as their images, painted straight onto a painter and cut with
// an ellipsis: for list delegates, which paint many rows and cannot hold a widget per row.

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>

#include "app/utils/inline_spans.h"

class QPainter;

namespace bw {

class EmojiPixmapCache;

// Paints `spans` left to right from the left edge of `box`, vertically centred, in `font` and
// `color` (a span's own colour and weight win). Returns the x where the painting ended.
double paintTwemojiLine(QPainter& painter, const QRectF& box, const QList<InlineSpan>& spans, const QFont& font,
                        const QColor& color, EmojiPixmapCache* cache = nullptr);

}  // namespace bw
