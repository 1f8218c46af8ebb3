#pragma once
// The light markup of message texts: *bold*, _italic_ and ~struck~, nesting. A marker that does
// not pair up is an ordinary character; there is no escape. Positions count UTF-16 code units.

#include <QList>
#include <QString>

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

}  // namespace bw
