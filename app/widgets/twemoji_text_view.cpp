/*
 * Turns text or ready-made spans into a QTextDocument in which each emoji is one replacement
 * character, its format carrying key, side, padding and original text. The document's layout calls
 * EmojiObject to size and draw those characters, and twemojiDocumentText reads the same properties
 * to give the emoji back as text. The widget refills its document when text, style, spans or font
 * change, and measures, paints and finds links from it. A document needs the handler registered on
 * its layout before it can show the images.
 */
#include "app/widgets/twemoji_text_view.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTextObjectInterface>

#include "app/data/stickers.h"
#include "app/utils/twemoji_text.h"
#include "app/widgets/emoji_pixmap_cache.h"

namespace bw {
namespace {

// Ids above UserObject and UserProperty are the ranges Qt leaves to applications, so these can't
// collide with its own formats.
constexpr int kEmojiObjectType = QTextFormat::UserObject + 1;
enum EmojiProperty { KeyProperty = QTextFormat::UserProperty + 1, SideProperty, PaddingProperty, TextProperty };

// Fields the style leaves unset keep the base font's value; size and weight are forced into the
// ranges QFont accepts.
QFont fontFor(const QFont& base, const TextStyle& style) {
  QFont font = base;
  if (style.fontSize) font.setPixelSize(std::max(1, int(std::lround(*style.fontSize))));
  if (style.fontWeight) font.setWeight(QFont::Weight(std::clamp(*style.fontWeight, 100, 900)));
  if (style.italic) font.setItalic(*style.italic);
  if (style.underline) font.setUnderline(*style.underline);
  if (style.lineThrough) font.setStrikeOut(*style.lineThrough);
  return font;
}

// A span without a colour gets no foreground, so the text colour of the palette given at paint
// time applies to it.
QTextCharFormat textFormat(const QFont& base, const InlineSpan& span) {
  QTextCharFormat format;
  format.setFont(fontFor(base, span.style));
  if (span.style.color) format.setForeground(QColor::fromRgba(*span.style.color));
  if (!span.link.isEmpty()) {
    format.setAnchor(true);
    format.setAnchorHref(span.link);
  }
  return format;
}

}  // namespace

// Draws an emoji object of the document from the pixmap cache, or its own text when the image is missing.
class TwemojiText::EmojiObject : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)
 public:
  // `cache` is read on every draw, so the owner may switch caches.
  explicit EmojiObject(EmojiPixmapCache* const* cache) : _cache(cache) {}

  // Padding widens the object but adds no height: side 20 with padding 1 reserves 22 by 20.
  QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override {
    const double side = format.doubleProperty(SideProperty);
    return {side + 2 * format.doubleProperty(PaddingProperty), side};
  }

  // Centres the image in whatever height the layout gives, after skipping the left padding, and
  // asks the cache for the device's pixel ratio so that it stays sharp on scaled screens.
  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format) override {
    const double side = format.doubleProperty(SideProperty);
    const QRectF box(rect.x() + format.doubleProperty(PaddingProperty), rect.y() + (rect.height() - side) / 2, side,
                     side);
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap pixmap = (*_cache)->pixmap(format.stringProperty(KeyProperty), side, dpr);
    if (!pixmap.isNull()) {
      painter->drawPixmap(box.topLeft(), pixmap);
      return;
    }
    // No image for this entry: the emoji as the system font draws it.
    QFont font = painter->font();
    // The fallback glyph is set smaller than its box: a side of 20 gives a 16 pixel font.
    font.setPixelSize(std::max(1, int(side * 0.8)));
    painter->save();
    painter->setFont(font);
    painter->drawText(box, Qt::AlignCenter, format.stringProperty(TextProperty));
    painter->restore();
  }

 private:
  // Points at the owner's pointer, not at a cache, so that variable must live as long as this
  // handler is used.
  EmojiPixmapCache* const* _cache;
};

TwemojiText::TwemojiText(QWidget* parent)
    : QWidget(parent), _cache(&EmojiPixmapCache::instance()), _document(std::make_unique<QTextDocument>()),
      _emojiObject(std::make_unique<EmojiObject>(&_cache)) {
  // Without a margin, document coordinates equal widget coordinates, which painting at the origin
  // and the link lookup on release both rely on.
  _document->setDocumentMargin(0);
  _document->documentLayout()->registerHandler(kEmojiObjectType, _emojiObject.get());
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Makes parent layouts ask heightForWidth, since wrapping ties the height to the width.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

TwemojiText::~TwemojiText() = default;

void TwemojiText::setText(const QString& text) {
  _text = text;
  // Makes rebuild expand _text again and ignore spans left from an earlier setSpans.
  _fromSpans = false;
  rebuild();
}

// For plain text the style goes into the spans made by rebuild. After setSpans the spans keep
// their own styles, and only the style's colour still counts, as the default text colour in
// paintEvent.
void TwemojiText::setStyle(const std::optional<TextStyle>& style) {
  _style = style;
  rebuild();
}

void TwemojiText::setSpans(const QList<InlineSpan>& spans) {
  _spans = withTwemoji(spans);
  _text.clear();
  // Joins the span texts so that text() answers for spans as well.
  for (const InlineSpan& s : _spans) _text += s.text;
  _fromSpans = true;
  rebuild();
}

// The limit affects only visibleHeight; the document keeps the whole text, so nothing has to be
// refilled.
void TwemojiText::setMaxLines(std::optional<int> lines) {
  _maxLines = lines;
  updateGeometry();
  update();
}

// Null goes back to the shared cache. Emoji sizes come from the formats, not the images, so a
// repaint is enough and the layout stands.
void TwemojiText::setPixmapCache(EmojiPixmapCache* cache) {
  _cache = cache ? cache : &EmojiPixmapCache::instance();
  update();
}

// Clearing removes the content but not the handler registered on the layout, so a document can be
// refilled any number of times after one registration.
void fillTwemojiDocument(QTextDocument& document, const QList<InlineSpan>& spans, const QFont& base) {
  document.clear();
  document.setDefaultFont(base);
  QTextCursor cursor(&document);
  for (const InlineSpan& span : spans) {
    if (span.kind == InlineSpan::Kind::Emoji && span.sticker) {
      QTextCharFormat format = textFormat(base, span);
      format.setObjectType(kEmojiObjectType);
      format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
      format.setProperty(KeyProperty, span.sticker->key);
      format.setProperty(SideProperty, span.side);
      format.setProperty(PaddingProperty, span.padding);
      format.setProperty(TextProperty, span.text);
      // The layout calls the object handler for this character; the emoji's real text travels in
      // TextProperty.
      cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
    } else {
      // insertText keeps the text plain: nothing is read as markup.
      cursor.insertText(span.text, textFormat(base, span));
    }
  }
}

// Positions count document characters, with an emoji as one, and may come in either order. With
// "Hi", an emoji and "!", the stretch 1 to 3 gives "i" and the emoji's text.
QString twemojiDocumentText(const QTextDocument& document, int from, int to) {
  if (from > to) std::swap(from, to);
  QString out;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const int blockStart = block.position();
    if (blockStart >= to) break;
    if (blockStart > from && !out.isEmpty()) out += QLatin1Char('\n');
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      // Cuts the fragment to the asked stretch; one lying wholly outside gives start >= end and is
      // skipped.
      const int start = std::max(from, fragment.position());
      const int end = std::min(to, fragment.position() + fragment.length());
      if (start >= end) continue;
      const QTextCharFormat format = fragment.charFormat();
      // Neighbouring emoji with equal formats can share one fragment, hence one copy of the text
      // for each character.
      if (format.objectType() == kEmojiObjectType) {
        // One replacement character per emoji object.
        for (int i = start; i < end; ++i) out += format.stringProperty(TextProperty);
      } else {
        out += fragment.text().mid(start - fragment.position(), end - start);
      }
    }
  }
  // Soft line separators inside a block are the document's; the copy keeps plain breaks.
  out.replace(QChar::LineSeparator, QLatin1Char('\n'));
  return out;
}

void registerTwemojiDocument(QTextDocument& document) {
  static EmojiPixmapCache* const shared = &EmojiPixmapCache::instance();
  // Allocated once and never deleted, so documents destroyed late in the process still have a
  // valid handler; `shared` is static for the same reason.
  static TwemojiText::EmojiObject* const handler = new TwemojiText::EmojiObject(&shared);
  document.setDocumentMargin(0);
  document.documentLayout()->registerHandler(kEmojiObjectType, handler);
}

void TwemojiText::rebuild() {
  const QList<InlineSpan> spans = _fromSpans ? _spans : twemojiSpans(_text, _style);
  fillTwemojiDocument(*_document, spans, font());
  // Before the widget has a width, -1 turns wrapping off; resizeEvent sets the real width later.
  _document->setTextWidth(width() > 0 ? width() : -1);
  updateGeometry();
  update();
}

// Counts laid-out lines across blocks and returns the bottom of the last one allowed. With a limit
// of 2, a one-line block followed by a three-line block ends after the second block's first line.
// A limit of zero or less gives height 0.
double TwemojiText::visibleHeight() const {
  const double full = _document->size().height();
  if (!_maxLines) return full;
  int left = std::max(0, *_maxLines);
  double bottom = 0;
  for (QTextBlock block = _document->begin(); block.isValid() && left > 0; block = block.next()) {
    const QTextLayout* layout = block.layout();
    const QRectF blockRect = _document->documentLayout()->blockBoundingRect(block);
    for (int i = 0; i < layout->lineCount() && left > 0; ++i, --left) {
      const QTextLine line = layout->lineAt(i);
      // Line positions are relative to their block, so the block's top is added.
      bottom = blockRect.top() + line.y() + line.height();
    }
  }
  return std::min(full, bottom);
}

QSize TwemojiText::sizeHint() const {
  const double ideal = _document->idealWidth();
  // Rounding up keeps the text from wrapping at its own hint: an ideal width of 80.3 asks for 81.
  return QSize(int(std::ceil(ideal)), heightForWidth(int(std::ceil(ideal))));
}

QSize TwemojiText::minimumSizeHint() const { return QSize(0, fontMetrics().height()); }

// Lays out the widget's one document at the asked width for measuring, then puts the old width
// back; otherwise painting and link lookup would use a layout that doesn't match the widget.
int TwemojiText::heightForWidth(int width) const {
  const double saved = _document->textWidth();
  _document->setTextWidth(width);
  const int h = int(std::ceil(visibleHeight()));
  _document->setTextWidth(saved);
  return h;
}

void TwemojiText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Hides the lines past the limit, which the document still holds and would draw.
  painter.setClipRect(QRectF(0, 0, width(), visibleHeight()));
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette = palette();
  context.palette.setColor(QPalette::Text, palette().color(foregroundRole()));
  // Set last, so the style's colour wins over the widget's foreground role; spans with a colour of
  // their own keep it.
  if (_style && _style->color) context.palette.setColor(QPalette::Text, QColor::fromRgba(*_style->color));
  context.clip = QRectF(0, 0, width(), visibleHeight());
  _document->documentLayout()->draw(&painter, context);
}

void TwemojiText::resizeEvent(QResizeEvent*) { _document->setTextWidth(width()); }

void TwemojiText::mouseReleaseEvent(QMouseEvent* event) {
  const QString link = _document->documentLayout()->anchorAt(event->position());
  // Other buttons, and releases away from a link, go on to the base class.
  if (!link.isEmpty() && event->button() == Qt::LeftButton) {
    emit linkActivated(link);
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void TwemojiText::changeEvent(QEvent* event) {
  // Fonts are written into each character format when the document is filled, so a new widget font
  // needs a refill.
  if (event->type() == QEvent::FontChange) rebuild();
  QWidget::changeEvent(event);
}

}  // namespace bw

#include "twemoji_text_view.moc"
