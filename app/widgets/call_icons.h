#pragma once
// The call views' icons, drawn in the 24-unit box like every other set.

#include <QColor>
#include <QRectF>

#include "app/widgets/icons.h"

class QPainter;

namespace bw {

enum class CallIcon { call, callEnd, videocam, mic, micOff, arrowDown, signalWeak, signalNone, camera, screenShare };

IconPaths callIconPaths(CallIcon icon);
void paintCallIcon(QPainter& painter, CallIcon icon, const QRectF& box, const QColor& color);

}  // namespace bw
