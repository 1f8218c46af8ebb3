#pragma once
// The more-emoji picker of the message menu: a dialog with clipped corners over `parent`'s window
// holding the emoji grid of the panel (its categories, most used, skin tones and search) in
// 380 x 400 logical pixels. Yields the chosen emoji's text, or none when it is dismissed (Esc)
// or `parent` is gone.

#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

class QDialog;
class QWidget;

namespace bw {

QCoro::Task<std::optional<QString>> pickEmoji(QWidget* parent);

// The picker open now over `parent`'s window, for tests; null when none.
QDialog* openEmojiPicker(QWidget* parent);

}  // namespace bw
