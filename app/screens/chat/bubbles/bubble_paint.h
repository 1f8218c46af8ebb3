#pragma once
// Small painting steps the bubble and the cards inside it share.

#include <QColor>
#include <QPointF>

class QPainter;
class QTextDocument;

namespace bw {

// The colour with its alpha scaled by `factor`.
QColor withAlpha(QColor color, double factor);
// Draws a laid-out document with its top left at `at`, its text in `color`.
void paintDocument(QPainter& p, const QTextDocument& doc, QPointF at, const QColor& color);

}  // namespace bw
