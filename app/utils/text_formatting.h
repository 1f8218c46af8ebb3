#pragma once
// The light markup of message texts: *bold*, _italic_ and ~struck~, nesting. A marker that does
// not pair up is an ordinary character; there is no escape. Positions count UTF-16 code units.

#include <QList>
#include <QString>

#include <optional>

#include "app/utils/inline_spans.h"

namespace bw {

struct FormatRun {
  QString text;  // never empty
  bool bold = false;
  bool italic = false;
  bool strike = false;
  bool operator==(const FormatRun&) const = default;
};

// The runs of the text in order; joined, their texts are the text without the paired markers.
// Neighbouring runs may share a style. An empty text gives no runs. Never fails.
QList<FormatRun> parseFormatting(const QString& text);

// The text without its paired markers, line breaks kept. A text holding none of "*", "_" and "~"
// is returned as it is, without parsing.
QString stripFormatting(const QString& text);

// The base style with the run's formatting: weight 800 for bold, italic, and a line through added
// to the base's own decoration for struck text. A run without flags keeps the base unchanged.
TextStyle _styled(const TextStyle& base, const FormatRun& run);

// The runs of the markup, each turned into text and emoji spans in its own style; emoji inside a
// formatted run take that run's font size.
QList<InlineSpan> formattedTwemojiSpans(const QString& text, const std::optional<TextStyle>& style = std::nullopt);

}  // namespace bw
