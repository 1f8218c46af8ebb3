/*
 * Scales a colour's alpha and draws text documents, leaving the painter's state as it was found.
 */
#include "app/screens/chat/bubbles/bubble_paint.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextDocument>

namespace bw {

QColor withAlpha(QColor color, double factor) {
  color.setAlphaF(color.alphaF() * factor);
  return color;
}

void paintDocument(QPainter& p, const QTextDocument& doc, QPointF at, const QColor& color) {
  p.save();
  p.translate(at);
  QAbstractTextDocumentLayout::PaintContext context;
  // A foreground set in the document's own formats still wins over this colour.
  context.palette.setColor(QPalette::Text, color);
  doc.documentLayout()->draw(&p, context);
  p.restore();
}

}  // namespace bw
