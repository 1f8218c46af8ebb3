#pragma once
// Styled pieces of one text as the views draw it: text spans and inline emoji images. Qt-free of
// the GUI: a view turns a TextStyle into its font over its own default.

#include <QList>
#include <QString>

#include <optional>

namespace bw {

struct StickerInfo;

// Every field is optional; merging lays the fields that are set over a base.
struct TextStyle {
  std::optional<double> fontSize;  // logical pixels
  std::optional<int> fontWeight;   // 100 to 900
  std::optional<bool> italic;
  std::optional<bool> underline;
  std::optional<bool> lineThrough;
  std::optional<quint32> color;  // 0xAARRGGBB

  // This style with the fields set in `over` replacing its own.
  TextStyle merged(const TextStyle& over) const;
  bool operator==(const TextStyle&) const = default;
};

struct InlineSpan {
  enum class Kind { Text, Emoji };
  Kind kind = Kind::Text;
  // A text span's text; for an emoji, its own characters, which are also its accessible label.
  QString text;
  TextStyle style;
  // Not empty for a span that reacts to a click (a link): what the click opens.
  QString link;
  QList<InlineSpan> children;
  // An emoji's catalogue entry, drawn as a side x side image with `padding` left and right.
  const StickerInfo* sticker = nullptr;
  double side = 0;
  double padding = 0;
};

}  // namespace bw
