#pragma once
// The icons of voice notes, drawn in a 24-unit box: the player's filled play and pause circles,
// the muted microphone of an unavailable note, and the recording row's microphone and send arrow.

#include <QColor>
#include <QRectF>

#include "app/widgets/icons.h"

class QPainter;

namespace bw {

enum class VoiceIcon { playCircle, pauseCircle, micOff, mic, arrowUp };

void paintVoiceIcon(QPainter& painter, VoiceIcon icon, const QRectF& box, const QColor& color);
// The icon's shapes, for a set that draws the same one.
IconPaths voiceIconPaths(VoiceIcon icon);

}  // namespace bw
