#pragma once
// The few line icons of the group flows: the new chat sheet's entries and the invite panel's
// buttons.

#include "app/widgets/icons.h"

namespace bw {

enum class GroupIcon { chatBubble, groupAdd, link, personAdd, share, copy, qrCode };

IconPaths groupIconPaths(GroupIcon icon);
void paintGroupIcon(QPainter& painter, GroupIcon icon, const QRectF& box, const QColor& color);

}  // namespace bw
