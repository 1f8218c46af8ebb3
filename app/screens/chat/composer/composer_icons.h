#pragma once
// The composer's own line icons (emoji face, paper clip, send arrow, reply arrow, upload), drawn
// as strokes in a 24-unit box like the app's other icons.

#include <QColor>
#include <QRectF>

class QPainter;

namespace bw {

enum class ComposerIcon { emojiFace, paperclip, sendArrow, replyArrow, upload };

void paintComposerIcon(QPainter& painter, ComposerIcon icon, const QRectF& box, const QColor& color);

}  // namespace bw
