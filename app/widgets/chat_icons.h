#pragma once
// The icons of the chat page, its bubbles and the notice dialog, drawn as strokes in a 24-unit box.

#include <QColor>
#include <QRectF>

#include <functional>

#include "app/widgets/icons.h"

class QPainter;
class QWidget;

namespace bw {

enum class ChatIcon { warning, errorOutline, close, videocam, call, moreVert, pushPin, block, fire, fireOutline,
                      tick, doubleTick, linkOff, image, document, mic, poll,
                      brokenImage, imageNotSupported, playCircle, videocamOff, help, folderOpen, search };

void paintChatIcon(QPainter& painter, ChatIcon icon, const QRectF& box, const QColor& color);
// The icon's shapes, for a set that draws the same one.
IconPaths chatIconPaths(ChatIcon icon);

// A fixed-size widget that shows one icon, its colour read from `color` (a theme role) at each paint.
QWidget* chatIconView(ChatIcon icon, int size, std::function<QColor()> color, QWidget* parent);

}  // namespace bw
