/*
 * Walks the spans with a running x, painting emoji spans as cached pixmaps and the rest as text in
 * a font made from the base font and the span's style. Each span is measured against the room left
 * in the box before it is drawn, and the first one too wide ends the line with an ellipsis. The
 * returned x is therefore the box's right edge after a cut, or the end of the last span.
 */
#include "app/widgets/twemoji_line.h"

#include <QFontMetricsF>
#include <QPainter>

#include "app/data/stickers.h"
#include "app/widgets/emoji_pixmap_cache.h"

namespace bw {

namespace {

// Qt refuses pixel sizes of zero or less, hence the floor of 1; a size of 13.6 becomes 14.
QFont spanFont(const QFont& base, const TextStyle& style) {
  QFont f = base;
  if (style.fontSize) f.setPixelSize(std::max(1, int(std::lround(*style.fontSize))));
  if (style.fontWeight) f.setWeight(QFont::Weight(std::clamp(*style.fontWeight, 100, 900)));
  if (style.italic) f.setItalic(*style.italic);
  return f;
}

}  // namespace

double paintTwemojiLine(QPainter& painter, const QRectF& box, const QList<InlineSpan>& spans, const QFont& font,
                        const QColor& color, EmojiPixmapCache* cache) {
  if (!cache) cache = &EmojiPixmapCache::instance();
  const QString ellipsis(QChar(0x2026));
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  double x = box.left();
  painter.save();
  for (const InlineSpan& span : spans) {
    const QFont f = spanFont(font, span.style);
    const QFontMetricsF m(f);
    const QColor pen = span.style.color ? QColor::fromRgba(*span.style.color) : color;
    const double left = box.right() - x;
    if (span.kind == InlineSpan::Kind::Emoji && span.sticker) {
      const double width = span.side + 2 * span.padding;
      // An image can't be shortened like text, so the ellipsis takes its place, provided that
      // itself fits.
      if (width > left) {
        painter.setFont(f);
        painter.setPen(pen);
        if (m.horizontalAdvance(ellipsis) <= left) {
          painter.drawText(QRectF(x, box.top(), left, box.height()), Qt::AlignLeft | Qt::AlignVCenter, ellipsis);
        }
        x = box.right();
        break;
      }
      const QPixmap image = cache->pixmap(span.sticker->key, span.side, dpr);
      // Centres the image vertically: a side of 16 in a box 20 high starts 2 below the top.
      const QPointF at(x + span.padding, box.top() + (box.height() - span.side) / 2);
      if (!image.isNull()) {
        painter.drawPixmap(at, image);
      } else {
        painter.setFont(f);
        painter.setPen(pen);
        painter.drawText(QRectF(x, box.top(), width, box.height()), Qt::AlignCenter, span.text);
      }
      x += width;
      continue;
    }
    // One line: breaks inside the text are blanks here.
    QString text = span.text;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const double width = m.horizontalAdvance(text);
    painter.setFont(f);
    painter.setPen(pen);
    if (width > left) {
      const QString cut = m.elidedText(text, Qt::ElideRight, left);
      painter.drawText(QRectF(x, box.top(), left, box.height()), Qt::AlignLeft | Qt::AlignVCenter, cut);
      x = box.right();
      break;
    }
    // The spare pixel keeps a fractional width from clipping the last glyph; x still advances by
    // the measured width.
    painter.drawText(QRectF(x, box.top(), width + 1, box.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    x += width;
  }
  painter.restore();
  return x;
}

}  // namespace bw
