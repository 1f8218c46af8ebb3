#pragma once
// Text emoticons such as ":)" turned into emoji: while typing, one closed by a space or line break
// at the caret; on sending, every one that stands apart. Letters are case-sensitive.

#include <QString>

#include "app/utils/text_controller.h"

namespace bw {

class EmoticonInputFormatter {
 public:
  // The value the field holds after an edit from `oldValue` to `newValue`.
  TextEditingValue formatEditUpdate(const TextEditingValue& oldValue, const TextEditingValue& newValue) const;
};

// The text with every emoticon that stands apart replaced by its emoji.
QString convertEmoticons(const QString& text);

}  // namespace bw
