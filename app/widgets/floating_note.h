#pragma once
// A short confirmation floating at the bottom of a window for a while (2 s by default), then gone.
// It belongs to the window, not to the page that asked, so it stays when that page closes.

#include <chrono>

#include <QString>

class QWidget;

namespace bw {

// Shows `text` over `window` (a top-level widget); nothing when `window` is null. The note's
// object name is "floatingNote".
void showFloatingNote(QWidget* window, const QString& text,
                      std::chrono::milliseconds duration = std::chrono::milliseconds(2000));

}  // namespace bw
