/*
 * Measures, paints and hit-tests the picture, video, document, sticker and upload-card content of
 * a chat bubble. Measuring, painting and clicking each branch in the same way, first on the
 * sending flag and then on the message's media type, so a new kind has to be added to all of them.
 * The rectangle handed to painting and clicking is expected to have the size that measuring
 * returned, because the insets and control positions are worked out again from it. Load states,
 * decoded pictures and download progress are held by MediaViews and MediaStore and read afresh on
 * each call, so they can differ between one call and the next. The spin phase comes from the
 * caller, and one unit of it is one full turn or pass.
 */
#include "app/screens/chat/bubbles/bubble_media.h"

#include <cmath>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include "app/data/stickers.h"
#include "app/l10n/tr.h"
#include "app/screens/chat/bubbles/media_actions.h"
#include "app/screens/chat/bubbles/media_views.h"
#include "app/screens/chat/bubbles/message_bubble.h"
#include "app/widgets/pixel_font.h"
#include "app/services/core/detached.h"
#include "app/services/media/media_store.h"
#include "app/utils/media_dimensions.h"
#include "app/utils/media_text.h"
#include "app/widgets/chat_icons.h"
#include "app/widgets/emoji_pixmap_cache.h"

namespace bw {
namespace {

using Json = nlohmann::ordered_json;

// Handed to mediaBubbleSize beside the natural size of a picture, and used as it stands for a
// failed one.
constexpr QSizeF kPictureDefault(260, 260);
constexpr QSizeF kVideoDefault(260, 200);
// Used when a picture has no media or is gone, where the box only has to hold an icon and perhaps
// a short notice.
constexpr QSizeF kNoMedia(260, 180);
// The padded frame: room around the content and below it for the time corner.
constexpr double kPadX = 12, kPadTop = 10, kTimeRoom = 22;

QFont fontOf(double px, int weight = 400, bool italic = false) { return pixelFont(px, weight, italic); }

// Multiplies the alpha the colour already has instead of replacing it: a colour at 0.5 with `a`
// 0.8 ends at 0.4.
QColor withAlpha(QColor c, double a) {
  c.setAlphaF(c.alphaF() * a);
  return c;
}

qreal dprOf(const QPainter& p) { return p.device() ? p.device()->devicePixelRatioF() : 1.0; }

// Only an integer counts. A size stored as a string or a fraction is treated as missing, and the
// callers then leave the size out of their text.
std::optional<qint64> sizeBytesOf(const MediaMap& media) {
  if (!media) return std::nullopt;
  auto it = media->find("sizeBytes");
  if (it == media->end() || !it->is_number_integer()) return std::nullopt;
  return it->get<qint64>();
}

// Accepts any JSON number and drops the fraction, so 1500.9 becomes 1500 ms.
std::optional<int> durationOf(const MediaMap& media) {
  if (!media) return std::nullopt;
  auto it = media->find("durationMs");
  if (it == media->end() || !it->is_number()) return std::nullopt;
  return int(it->get<double>());
}

std::optional<QString> textOf(const MediaMap& media, const char* key) {
  return media ? mediaText(*media, key) : std::nullopt;
}

bool isType(const RerazuRoziviv& m, QStringView type) { return m.mediaType() && *m.mediaType() == type; }

// A column of an icon, 6 px and a centred 12 px text, in `box`.
void paintIconAndText(QPainter& p, const QRectF& box, ChatIcon icon, const QString& text, const QColor& color) {
  const QFont f = fontOf(12);
  // The 1000 px height leaves the wrapping to the width alone, 14 px in from each side. Only the
  // height of the measured bounds is used below.
  const QRectF textBox(box.left() + 14, 0, box.width() - 28, 1000);
  const QRectF bounds = QFontMetricsF(f).boundingRect(textBox, Qt::AlignHCenter | Qt::TextWordWrap, text);
  const double iconSide = 28;
  // Icon, gap and text are centred as one block: a text 15 px high gives 28 + 6 + 15 = 49, so the
  // icon starts 24.5 px above the centre. Without text the icon alone is centred.
  const double total = iconSide + (text.isEmpty() ? 0 : 6 + bounds.height());
  const double top = box.center().y() - total / 2;
  paintChatIcon(p, icon, QRectF(box.center().x() - iconSide / 2, top, iconSide, iconSide), color);
  if (text.isEmpty()) return;
  p.setFont(f);
  p.setPen(color);
  p.drawText(QRectF(textBox.left(), top + iconSide + 6, textBox.width(), bounds.height() + 2),
             Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
}

void paintImage(QPainter& p, const MessageBubble& b, const QRectF& r, const AppColors& c, double spin) {
  const ImageContent view{b.message.media(), b.mine, b.message.id()};
  const QColor box = b.mine ? c.accent : c.surface;
  const QColor fg = b.mine ? c.onAccent : c.mutedText;
  // Filled before the state is looked at, so each state has a background, and a picture with
  // transparent parts shows this colour through them.
  p.fillRect(r, box);
  switch (view.state()) {
    case ImageContent::State::noMedia:
      paintIconAndText(p, r, ChatIcon::imageNotSupported, QString(), fg);
      return;
    case ImageContent::State::gone:
      paintIconAndText(p, r, ChatIcon::imageNotSupported, MediaGoneNotice{fg, b.mine}.text(), fg);
      return;
    case ImageContent::State::failed:
      paintIconAndText(p, r, ChatIcon::brokenImage, l10n().mediaClickToRetry(), fg);
      return;
    case ImageContent::State::waiting:
      paintDownloadRing(p, DownloadRing{mediaUrlOf(*view.media), fg, 40}, r.center(), spin);
      return;
    case ImageContent::State::ready: {
      MediaViews& views = MediaViews::instance();
      const auto bytes = views.bytesAtHand(*view.media);
      // The bytes are looked up separately from the state, so they are checked again here. Without
      // them only the filled box is left for this frame.
      if (!bytes) return;
      // The width is in device pixels, rounded up: a box 260 wide on a screen of ratio 1.5 asks
      // for 390.
      const QImage image = views.decoded(view.key, *bytes, int(std::ceil(r.width() * dprOf(p))));
      // A null image alone is not treated as an error. The broken icon appears only when
      // MediaViews reports the picture as broken; otherwise the plain box stays.
      if (!image.isNull()) paintCover(p, image, r);
      else if (views.brokenPicture(view.key)) paintIconAndText(p, r, ChatIcon::brokenImage, QString(), fg);
      return;
    }
  }
}

// Builds the tile in layers: dark fill, thumbnail, icon, then the duration chip. The thumbnail
// comes from the message's own media map, so painting needs none of the video itself.
void paintVideo(QPainter& p, const MessageBubble& b, const QRectF& r) {
  const MediaMap& media = b.message.media();
  p.fillRect(r, QColor(0, 0, 0, int(255 * 0.87)));
  if (auto thumb = textOf(media, "thumbnail")) {
    const QImage image = MediaViews::instance().thumbnail(*thumb);
    if (!image.isNull()) paintCover(p, image, r);
  }
  // A video without media gets the crossed-out camera, which agrees with mediaContentClickable
  // refusing clicks on it.
  const bool has = media.has_value();
  paintChatIcon(p, has ? ChatIcon::playCircle : ChatIcon::videocamOff, QRectF(r.center().x() - 26, r.center().y() - 26, 52, 52),
                Qt::white);
  if (auto ms = durationOf(media)) {
    const QFont f = fontOf(10.5, 600);
    const QString text = formatDuration(std::chrono::milliseconds(*ms));
    const QFontMetricsF fm(f);
    // The chip ends 6 px above the tile's bottom edge. For text 13 px high it is 17 px high and
    // starts 23 px above that edge, with 6 px of room on either side of the text.
    const QRectF chip(r.left() + 8, r.bottom() - 6 - fm.height() - 4, fm.horizontalAdvance(text) + 12, fm.height() + 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, int(255 * 0.45)));
    p.drawRoundedRect(chip, 8, 8);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(chip, Qt::AlignCenter, text);
  }
}

void paintDocumentRow(QPainter& p, const MessageBubble& b, const QRectF& r, const AppColors& c, double spin) {
  // The insets are the ones `padded` adds in mediaContentBox, so the row fills exactly the room
  // measured for it.
  const DocumentContent view{b.message.media(), b.mine};
  paintDocumentContent(p, view, QRectF(r.left() + kPadX, r.top() + kPadTop, DocumentContent::kWidth, view.size().height()),
                       c, spin);
}

void paintSticker(QPainter& p, const MessageBubble& b, const QRectF& r, const AppColors& c) {
  const StickerInfo* info = b.message.sticker() ? resolveSticker(*b.message.sticker()) : nullptr;
  const QRectF box(r.left(), r.top(), StickerContent::kBox, StickerContent::kBox);
  if (info) {
    // Asked for at 116 px and placed 58 px, half of that, from the centre, which leaves 8 px on
    // each side of the 132 px box. An unknown sticker or a null pixmap falls through to the help
    // icon below.
    const QPixmap pixmap = EmojiPixmapCache::instance().pixmap(info->key, 116, dprOf(p));
    if (!pixmap.isNull()) {
      p.drawPixmap(QPointF(box.center().x() - 58, box.center().y() - 58), pixmap);
      return;
    }
  }
  paintChatIcon(p, ChatIcon::help, QRectF(box.center().x() - 20, box.center().y() - 20, 40, 40), c.mutedText);
}

// The circular control of the preview tile; its centre.
QRectF sendingCircle(const QRectF& r) { return QRectF(r.center().x() - 24, r.center().y() - 24, 48, 48); }
// Ends at the right edge of the 250 px row, from 242 to 262 px inside the box, and sits 3 px down
// so that it is centred in the 26 px row. Painting and the click area both start from this
// rectangle.
QRectF sendingCloseButton(const QRectF& r) {
  return QRectF(r.left() + kPadX + SendingCard::kRowWidth - 20, r.top() + kPadTop + 3, 20, 20);
}

// Draws one of two layouts chosen by sendingCardOf: a dimmed preview with a ring in its middle, or
// a file row with a progress bar. The card is derived again from the message on each paint and
// nothing of it is kept.
void paintSending(QPainter& p, const MessageBubble& b, const QRectF& r, const AppColors& c, double spin) {
  const SendingCard card = sendingCardOf(b);
  const RerazuRoziviv& m = b.message;
  const std::optional<double> progress = m.uploadProgress();
  if (card.form == SendingCard::Form::preview) {
    QImage image;
    MediaViews& views = MediaViews::instance();
    if (isType(m, media_type::kImage) && b.pendingBytes) {
      // The suffix keeps the picture decoded from the pending bytes apart from the one paintImage
      // decodes under the bare message id.
      image = views.decoded(m.id() + QStringLiteral(":sending"), *b.pendingBytes, int(std::ceil(r.width() * 2)));
    } else if (auto thumb = textOf(m.media(), "thumbnail")) {
      image = views.thumbnail(*thumb);
    }
    p.fillRect(r, b.mine ? c.accent : c.surface);
    if (!image.isNull()) paintCover(p, image, r);
    // The veil keeps the white ring, icon and percentage readable over a bright picture.
    p.fillRect(r, QColor(0, 0, 0, int(255 * 0.26)));
    const QRectF circle = sendingCircle(r);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, int(255 * 0.38)));
    p.drawEllipse(circle);
    // A progress of exactly 0 spins the ring, since a measured arc of no length would show
    // nothing. The label under it still reads 0%.
    const bool measured = progress && *progress != 0;
    paintRing(p, circle.adjusted(2, 2, -2, -2), Qt::white, 3, measured ? progress : std::nullopt, spin);
    if (card.cancellable) {
      paintChatIcon(p, ChatIcon::close, QRectF(circle.center().x() - 11, circle.center().y() - 11, 22, 22), Qt::white);
    }
    if (card.percent) {
      const QFont f = fontOf(11, 700);
      // 20 px wider than the circle on both sides, 88 px in all, so that the text is not held to
      // the ring's width.
      const QRectF label(circle.left() - 20, circle.bottom() + 4, circle.width() + 40, QFontMetricsF(f).height());
      p.setFont(f);
      p.setPen(QColor(0, 0, 0, 160));
      p.drawText(label.translated(0, 1), Qt::AlignHCenter | Qt::AlignTop, *card.percent);  // the shadow
      p.setPen(Qt::white);
      p.drawText(label, Qt::AlignHCenter | Qt::AlignTop, *card.percent);
    }
    return;
  }
  const QColor icon = b.mine ? c.onAccent : c.accentText;
  const QColor ink = b.mine ? c.onAccent : c.text;
  const QRectF row(r.left() + kPadX, r.top() + kPadTop, SendingCard::kRowWidth, 26);
  // value_or returns a temporary; binding it to a const reference keeps it alive to the end of the
  // function.
  const QString& type = m.mediaType().value_or(QString());
  const ChatIcon kind = type == media_type::kVideo   ? ChatIcon::videocam
                        : type == media_type::kVoice ? ChatIcon::mic
                        : type == media_type::kImage ? ChatIcon::image
                                                     : ChatIcon::document;
  paintChatIcon(p, kind, QRectF(row.left(), row.top(), 26, 26), icon);
  // Leaves 26 px for the close button, 20 px of button and a 6 px gap, so that a long name is
  // elided before it runs under the button.
  const double nameRight = row.right() - (card.cancellable ? 26 : 0);
  const QFont nameFont = fontOf(13.5, 600);
  p.setFont(nameFont);
  p.setPen(ink);
  p.drawText(QRectF(row.left() + 36, row.top(), nameRight - row.left() - 36, 26), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(nameFont).elidedText(card.name, Qt::ElideRight, nameRight - row.left() - 36));
  if (card.cancellable) {
    paintChatIcon(p, ChatIcon::close, sendingCloseButton(r), b.mine ? c.onAccent : c.mutedText);
  }
  // The 8 px gap, the 5 px bar and the 4 px before the status line are the same numbers
  // SendingCard::size adds up. Change both together or the text leaves its box.
  const QRectF bar(row.left(), row.bottom() + 8, SendingCard::kRowWidth, 5);
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(b.mine ? c.onAccent : c.mutedText, 0.2));
  p.drawRoundedRect(bar, 4, 4);
  p.setBrush(b.mine ? c.onAccent : c.accentText);
  if (progress) {
    // Clamped so that the fill cannot leave the track: 0.4 fills 100 of the 250 px.
    p.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * std::clamp(*progress, 0.0, 1.0), bar.height()), 4, 4);
  } else {
    // Without a value a third of the bar runs along it.
    MediaViews::instance().markSpinning();
    const double w = bar.width() / 3;
    // The segment starts just outside the left end and finishes just past the right one. With a
    // 250 px bar, x runs from 83.3 px left of the bar at phase 0 to its right edge at phase 1.
    const double x = bar.left() + (bar.width() + w) * spin - w;
    p.save();
    // Hides the parts of the segment outside the bar; the save and restore around it keep the clip
    // from the status text drawn next.
    p.setClipRect(bar);
    p.drawRoundedRect(QRectF(x, bar.top(), w, bar.height()), 4, 4);
    p.restore();
  }
  const QFont statusFont = fontOf(11.5);
  p.setFont(statusFont);
  p.setPen(b.mine ? withAlpha(c.onAccent, 0.8) : c.mutedText);
  p.drawText(QRectF(row.left(), bar.bottom() + 4, SendingCard::kRowWidth, QFontMetricsF(statusFont).height()),
             Qt::AlignLeft | Qt::AlignVCenter, card.statusLine);
}

}  // namespace

// Turns what MediaViews knows about the load into a view state. The missing map is ruled out first
// because the lines below dereference it. A map without a URL also ends as noMedia, while one that
// has a URL but no load yet counts as waiting.
ImageContent::State ImageContent::state() const {
  if (!media) return State::noMedia;
  switch (MediaViews::instance().pictureLoad(*media)) {
    case MediaViews::Load::gone: return State::gone;
    case MediaViews::Load::failed: return State::failed;
    case MediaViews::Load::ready: return State::ready;
    case MediaViews::Load::none: return mediaUrlOf(*media).isEmpty() ? State::noMedia : State::waiting;
    case MediaViews::Load::loading: return State::waiting;
  }
  return State::waiting;
}

// The size depends on the state, so a bubble can change size as its picture loads or fails.
QSizeF ImageContent::size() const {
  MediaViews& views = MediaViews::instance();
  switch (state()) {
    case State::noMedia:
    case State::gone: return kNoMedia;
    case State::failed: return kPictureDefault;
    case State::ready: {
      const QString url = mediaUrlOf(*media);
      const auto bytes = views.bytesAtHand(*media);
      // With bytes at hand the shape is taken from them and remembered under the URL. Without them
      // the last known shape is used; shapeOf returns a nested optional, and value_or folds
      // "nothing recorded" into "no size known".
      const std::optional<QSizeF> natural = bytes ? views.rememberShape(url, *bytes) : views.shapeOf(url).value_or(std::nullopt);
      return mediaBubbleSize(natural, kPictureDefault);
    }
    // A shape already known gives the picture its room while it is still loading, so the bubble
    // need not jump when the bytes come.
    case State::waiting: return mediaBubbleSize(views.shapeOf(mediaUrlOf(*media)).value_or(std::nullopt), kPictureDefault);
  }
  return kPictureDefault;
}

// The proportions come from the embedded thumbnail, so the tile can be measured without loading
// the video.
QSizeF VideoContent::size() const {
  const auto thumb = textOf(media, "thumbnail");
  return mediaBubbleSize(thumb ? base64ImageSize(*thumb) : std::nullopt, kVideoDefault);
}

void paintDocumentContent(QPainter& p, const DocumentContent& view, const QRectF& row, const AppColors& c, double spin) {
  const bool mine = view.mine;
  const QColor icon = mine ? c.onAccent : c.accentText;
  const QColor name = mine ? c.onAccent : c.text;
  const QColor second = mine ? withAlpha(c.onAccent, 0.8) : c.mutedText;
  const QRectF mark(row.left(), row.center().y() - 14, 28, 28);
  const QString url = view.media ? mediaUrlOf(*view.media) : QString();
  // The ring takes the same 28 px square as the icon, so the name and second line stay in place
  // while the document is being opened.
  if (!url.isEmpty() && MediaViews::instance().opening(url)) {
    paintDownloadRing(p, DownloadRing{url, icon, 28}, mark.center(), spin);
  } else {
    paintChatIcon(p, ChatIcon::document, mark, icon);
  }
  const double x = mark.right() + 10;
  const QFont nameFont = fontOf(13.5, 600);
  const QFont secondFont = fontOf(11.5);
  const double nh = QFontMetricsF(nameFont).height(), sh = QFontMetricsF(secondFont).height();
  // Both lines and the 2 px between them are centred as one block: heights of 17 and 14 make 33,
  // so the name starts 16.5 px above the middle of the row.
  const double top = row.center().y() - (nh + 2 + sh) / 2;
  p.setFont(nameFont);
  p.setPen(name);
  p.drawText(QRectF(x, top, row.right() - x, nh), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(nameFont).elidedText(view.name(), Qt::ElideRight, row.right() - x));
  p.setFont(secondFont);
  p.setPen(second);
  p.drawText(QRectF(x, top + nh + 2, row.right() - x, sh), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(secondFont).elidedText(view.secondLine(), Qt::ElideRight, row.right() - x));
}

QString DocumentContent::name() const { return textOf(media, "fileName").value_or(l10n().mediaDocument()); }

// Missing media takes precedence over the size; a document with media but no usable size shows
// only the click hint.
QString DocumentContent::secondLine() const {
  if (!media) return l10n().mediaNotOnThisComputer();
  if (auto n = sizeBytesOf(media)) return humanSize(*n) + QStringLiteral(" · ") + l10n().mediaClickToOpen();
  return l10n().mediaClickToOpen();
}

QSizeF DocumentContent::size() const {
  // Has to use the fonts and the 2 px gap of paintDocumentContent. The lower limit of 28 is the
  // height of the icon.
  const double h = QFontMetricsF(fontOf(13.5, 600)).height() + 2 + QFontMetricsF(fontOf(11.5)).height();
  return QSizeF(kWidth, std::max(28.0, h));
}

std::optional<QString> DownloadRing::label() const {
  if (!mediaUrl) return std::nullopt;
  const auto& value = MediaStore::progress().value();
  auto it = value.find(*mediaUrl);
  if (it == value.end()) return std::nullopt;
  // Rounded down so that 100% does not show early: 0.999 still reads 99%.
  return QString::number(int(std::floor(std::clamp(*it, 0.0, 1.0) * 100))) + QLatin1Char('%');
}

QString MediaGoneNotice::text() const { return mine ? l10n().mediaNoLongerAvailable() : l10n().mediaGone(); }

// The file row's button accepts clicks 4 px beyond its drawn edge, giving a 28 px target for a 20
// px icon. In the preview the whole square around the circle counts, corners included.
QRectF sendingCancelRect(const MessageBubble& b, const QRectF& r) {
  return sendingCardOf(b).form == SendingCard::Form::preview ? sendingCircle(r) : sendingCloseButton(r).adjusted(-4, -4, 4, 4);
}

// Unlike the download label this rounds to the nearest number, so 0.996 already gives 100.
int uploadPercent(double fraction) { return int(std::round(fraction * 100)); }

// Chooses the form by what can be shown: a picture needs its pending bytes and a video its
// thumbnail. Everything else, including a picture or video lacking those, becomes a file row.
SendingCard sendingCardOf(const MessageBubble& b) {
  const RerazuRoziviv& m = b.message;
  SendingCard card;
  // Both conditions are needed: clickMediaContent calls onCancelUpload without testing it again
  // and relies on this flag.
  card.cancellable = m.pending() && bool(b.onCancelUpload);
  const std::optional<double> progress = m.uploadProgress();
  // Set before the early returns below, because the preview is the form that draws it.
  if (progress) card.percent = QString::number(uploadPercent(*progress)) + QLatin1Char('%');
  if (isType(m, media_type::kImage) && b.pendingBytes) {
    card.form = SendingCard::Form::preview;
    card.previewSize = mediaBubbleSize(imageSizeFromBytes(*b.pendingBytes), kPictureDefault);
    // name and statusLine stay empty here, as only the file row draws them.
    return card;
  }
  if (isType(m, media_type::kVideo)) {
    if (auto thumb = textOf(m.media(), "thumbnail")) {
      card.form = SendingCard::Form::preview;
      card.previewSize = mediaBubbleSize(base64ImageSize(*thumb), kVideoDefault);
      return card;
    }
  }
  card.form = SendingCard::Form::fileRow;
  const QString& type = m.mediaType().value_or(QString());
  card.name = textOf(m.media(), "fileName")
                  .value_or(type == media_type::kVideo   ? l10n().sendingVideo()
                            : type == media_type::kVoice ? l10n().sendingVoice()
                            : type == media_type::kImage ? l10n().sendingPhoto()
                                                         : l10n().sendingFile());
  // Joined from a list so that an unknown size leaves no stray separator in front of the status.
  QStringList parts;
  if (auto n = sizeBytesOf(m.media())) parts << humanSize(*n);
  parts << (progress ? l10n().sendingUploading(QString::number(uploadPercent(*progress))) : l10n().sendingWaiting());
  card.statusLine = parts.join(QStringLiteral(" · "));
  return card;
}

QSizeF SendingCard::size() const {
  if (form == Form::preview) return previewSize;
  return QSizeF(kRowWidth, 26 + 8 + 5 + 4 + QFontMetricsF(fontOf(11.5)).height());
}

// The sending flag is tested before the media type, so a message being sent is measured as a card
// whatever its kind. None is returned for kinds not handled here.
std::optional<MediaContentBox> mediaContentBox(const MessageBubble& b, bool sending) {
  const RerazuRoziviv& m = b.message;
  // Adds the side padding and the room for the time: a document row of 250 by 33 becomes 274 by
  // 65.
  const auto padded = [](QSizeF s) { return QSizeF(s.width() + 2 * kPadX, kPadTop + s.height() + kTimeRoom); };
  if (sending) {
    const SendingCard card = sendingCardOf(b);
    if (card.form == SendingCard::Form::preview) return MediaContentBox{card.size(), true, false};
    return MediaContentBox{padded(card.size()), false, false};
  }
  if (isType(m, media_type::kImage)) return MediaContentBox{ImageContent{m.media(), b.mine, m.id()}.size(), true, false};
  if (isType(m, media_type::kVideo)) return MediaContentBox{VideoContent{m.media()}.size(), true, false};
  if (isType(m, media_type::kDocument)) return MediaContentBox{padded(DocumentContent{m.media(), b.mine}.size()), false, false};
  if (isType(m, media_type::kSticker)) return MediaContentBox{QSizeF(StickerContent::kBox, StickerContent::kBox), true, true};
  return std::nullopt;
}

// Follows the branches of mediaContentBox; for a kind without a box it paints nothing.
void paintMediaContent(QPainter& p, const MessageBubble& b, bool sending, const QRectF& r, const AppColors& c,
                       double spin) {
  const RerazuRoziviv& m = b.message;
  if (sending) paintSending(p, b, r, c, spin);
  else if (isType(m, media_type::kImage)) paintImage(p, b, r, c, spin);
  else if (isType(m, media_type::kVideo)) paintVideo(p, b, r);
  else if (isType(m, media_type::kDocument)) paintDocumentRow(p, b, r, c, spin);
  else if (isType(m, media_type::kSticker)) paintSticker(p, b, r, c);
}

bool mediaContentClickable(const MessageBubble& b, bool sending, const QRectF& r, QPointF point) {
  const RerazuRoziviv& m = b.message;
  if (!r.contains(point)) return false;
  if (sending) {
    // During an upload only the cancel control reacts, and only while the card is cancellable; the
    // rest of the content ignores the pointer.
    const SendingCard card = sendingCardOf(b);
    if (!card.cancellable) return false;
    return sendingCancelRect(b, r).contains(point);
  }
  if (isType(m, media_type::kImage)) {
    const auto state = ImageContent{m.media(), b.mine, m.id()}.state();
    // Ready opens the picture and failed retries it. The other states offer nothing to click.
    return state == ImageContent::State::ready || state == ImageContent::State::failed;
  }
  if (isType(m, media_type::kVideo) || isType(m, media_type::kDocument)) return m.media().has_value();
  return false;
}

// Repeats the pointer test first, so the cursor and the click agree on what is active. The lines
// after it depend on what that test has established.
bool clickMediaContent(const MessageBubble& b, bool sending, const QRectF& r, QPointF point) {
  if (!mediaContentClickable(b, sending, r, point)) return false;
  const RerazuRoziviv& m = b.message;
  if (sending) {
    b.onCancelUpload();
    return true;
  }
  // Media is present at this point: pictures pass the test only as ready or failed, which state()
  // reaches only with media, and videos and documents are tested for it directly.
  const Json media = *m.media();
  if (isType(m, media_type::kImage)) {
    MediaViews& views = MediaViews::instance();
    // A click on a failed picture asks for another load and opens nothing.
    if (ImageContent{m.media(), b.mine, m.id()}.state() == ImageContent::State::failed) {
      views.retry(media);
      return true;
    }
    detached(openPicture(b.context, media, views.bytesAtHand(media), b.central));
    return true;
  }
  if (isType(m, media_type::kVideo)) {
    openVideo(b.context, media);
    return true;
  }
  // Only documents get this far, since the clickable test has turned away stickers and unknown
  // kinds.
  detached(openMediaFile(b.context, media));
  return true;
}

void paintCover(QPainter& p, const QImage& image, const QRectF& box) {
  // Scaled to cover the box, aspect kept, the overflow cut equally from both sides.
  const double scale = std::max(box.width() / image.width(), box.height() / image.height());
  const QSizeF shown(box.width() / scale, box.height() / scale);
  const QRectF source((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2, shown.width(), shown.height());
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(box, image, source);
  p.restore();
}

void paintRing(QPainter& p, const QRectF& box, const QColor& color, double stroke, std::optional<double> value,
               double spin, std::optional<QColor> track) {
  // The pen is centred on the outline, so half the stroke is taken off each side to keep the ring
  // inside the box.
  const QRectF ring = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(Qt::NoBrush);
  if (value) {
    if (track) {
      p.setPen(QPen(*track, stroke));
      p.drawEllipse(ring);
    }
    p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::FlatCap));
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. Starting at 90
    // and going negative fills clockwise from the top: 0.25 spans -1440, a quarter turn.
    p.drawArc(ring, 90 * 16, -int(std::clamp(*value, 0.0, 1.0) * 360 * 16));
  } else {
    MediaViews::instance().markSpinning();
    p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
    // Three quarters of a circle whose start moves clockwise, one full turn as the phase goes from
    // 0 to 1.
    p.drawArc(ring, int(-spin * 360 * 16), 270 * 16);
  }
  p.restore();
}

void paintDownloadRing(QPainter& p, const DownloadRing& ring, QPointF center, double spin) {
  const QRectF box(center.x() - ring.size / 2, center.y() - ring.size / 2, ring.size, ring.size);
  const std::optional<QString> label = ring.label();
  std::optional<double> value;
  // The label exists only when the progress map holds this URL, so a label also means that
  // mediaUrl is set and the lookup finds a value. Without one the ring spins, and paintRing then
  // leaves the track out.
  if (label) value = MediaStore::progress().value().value(*ring.mediaUrl);
  paintRing(p, box, ring.color, 2.5, value, spin, withAlpha(ring.color, 0.2));
  if (label) {
    // The smaller text is for rings below 40 px, such as the 28 px one in a document row.
    p.setFont(fontOf(ring.size >= 40 ? 11 : 8, 700));
    p.setPen(ring.color);
    p.drawText(box, Qt::AlignCenter, *label);
  }
}

// Compares by URL, first the bubble's own message and then its album items; messages without media
// are passed over.
bool bubbleDrawsMedia(const MessageBubble& b, const QString& url) {
  const auto drawn = [&](const RerazuRoziviv& m) { return m.media() && mediaUrlOf(*m.media()) == url; };
  if (drawn(b.message)) return true;
  return std::any_of(b.albumItems.begin(), b.albumItems.end(), drawn);
}

}  // namespace bw
