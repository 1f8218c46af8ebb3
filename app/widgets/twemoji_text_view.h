#pragma once
// TwemojiText: a text with every catalogue emoji drawn as its image, in the widget's font merged
// with an optional style, limited to a number of lines. The text is always plain text.

#include <QTextDocument>
#include <QWidget>

#include <memory>
#include <optional>

#include "app/utils/inline_spans.h"

namespace bw {

class EmojiPixmapCache;

// Fills `document` with the spans (emoji as image objects, the rest as plain text over `base`),
// for views that paint a document themselves; register the document once first.
void fillTwemojiDocument(QTextDocument& document, const QList<InlineSpan>& spans, const QFont& base);
// Lets a document draw the emoji objects from the process's image cache.
void registerTwemojiDocument(QTextDocument& document);
// The text between two cursor positions of a filled document, with each emoji image given back
// as the emoji it stands for and line breaks as "\n" (what a copy of that stretch puts on the clipboard).
QString twemojiDocumentText(const QTextDocument& document, int from, int to);

class TwemojiText : public QWidget {
  Q_OBJECT
 public:
  explicit TwemojiText(QWidget* parent = nullptr);
  ~TwemojiText() override;

  // Shows the text with emoji as images; the style's font size sizes them.
  void setText(const QString& text);
  const QString& text() const { return _text; }
  void setStyle(const std::optional<TextStyle>& style);
  // Ready-made spans (formatted text, links); plain spans are expanded as they come.
  void setSpans(const QList<InlineSpan>& spans);
  // At most this many lines; the rest is cut off. None: no limit.
  void setMaxLines(std::optional<int> lines);

  // The images come from this cache; the process's one by default.
  void setPixmapCache(EmojiPixmapCache* cache);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  // The document as laid out at the current width, for tests and the bubble's hit tests.
  const QTextDocument& document() const { return *_document; }

  // Draws the emoji objects of a document; shared with registerTwemojiDocument.
  class EmojiObject;

 signals:
  void linkActivated(const QString& link);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  double visibleHeight() const;

  QString _text;
  std::optional<TextStyle> _style;
  QList<InlineSpan> _spans;
  bool _fromSpans = false;
  std::optional<int> _maxLines;
  EmojiPixmapCache* _cache;
  std::unique_ptr<QTextDocument> _document;
  std::unique_ptr<EmojiObject> _emojiObject;
};

}  // namespace bw
