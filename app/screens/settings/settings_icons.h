#pragma once
// The line icons of the settings panes and their pages, beside the app's shared sets.

#include "app/widgets/list_row.h"

namespace bw {

enum class SettingsIcon {
  at, qrCode, deleteForever, camera, visibility, clock, accountCircle, phoneDisabled, brightnessAuto, darkMode,
  lightMode, language, closeFullscreen, cloudDone, systemUpdate, globe, policy, heart, heartFilled, bitcoin, emoji,
  unlink,
};

void paintSettingsIcon(QPainter& painter, SettingsIcon icon, const QRectF& box, const QColor& color);
RowIcon rowIcon(SettingsIcon icon);

}  // namespace bw
