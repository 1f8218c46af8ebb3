/*
 * Paints the strip, the turning arc, the muted note and the bar that frame a list of chats. Each
 * widget fills its own rectangle and takes its colours from the theme at paint time, so a repaint
 * is enough to follow a change of theme. The banner measures and paints through one text
 * rectangle, which keeps the height it asks the layout for in step with what it draws. The arc
 * turns only between its show and hide events.
 */
#include "app/screens/chats/chat_list_parts.h"

#include "app/widgets/list_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "app/theme/theme_controller.h"
#include "app/widgets/navigator.h"

namespace bw {

namespace {

constexpr int kBannerPadX = 14;
constexpr int kBannerPadY = 10;
constexpr int kBannerIcon = 18;

// Measuring and painting both use this font; with two different ones the wrapped text would not
// fit the measured height.
QFont bannerFont(const QFont& base) {
  QFont f = base;
  f.setPixelSize(12);
  f.setWeight(QFont::DemiBold);
  return f;
}

}  // namespace

OfflineBanner::OfflineBanner(QWidget* parent) : QWidget(parent) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  repaintOnThemeChange(this);
}

void OfflineBanner::setContent(Icon icon, const QString& text) {
  if (icon == _icon && text == _text) return;
  _icon = icon;
  _text = text;
  // Another text may wrap to another number of lines, so the layout has to ask for the height
  // again.
  updateGeometry();
  update();
}

QRect OfflineBanner::textRect(int width) const {
  // The text starts at 14 + 18 + 10 = 42, so a banner 360 wide leaves it 360 - 42 - 14 = 304.
  const int left = kBannerPadX + kBannerIcon + 10;
  const QFontMetrics m(bannerFont(font()));
  const int textWidth = std::max(1, width - left - kBannerPadX);
  const QRect bounds = m.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, _text);
  return QRect(left, kBannerPadY, textWidth, std::max(bounds.height(), kBannerIcon));
}

int OfflineBanner::heightForWidth(int width) const { return textRect(width).height() + 2 * kBannerPadY; }

QSize OfflineBanner::sizeHint() const { return QSize(360, heightForWidth(std::max(width(), 360))); }

void OfflineBanner::paintEvent(QPaintEvent*) {
  const AppColors& c = appColors();
  QPainter p(this);
  p.fillRect(rect(), compositeOver(c.accent, 0.18, c.surface));
  const QRect text = textRect(width());
  // The icon is centred on the text up to a height of 36 and stays at that offset below it: text
  // 18 high gives 0, 36 or more gives 9.
  paintIcon(p, _icon, QRectF(kBannerPadX, text.top() + (std::min(text.height(), 36) - kBannerIcon) / 2.0, kBannerIcon,
                             kBannerIcon),
            c.accentText);
  p.setFont(bannerFont(font()));
  p.setPen(c.text);
  p.drawText(text, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, _text);
}

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
  _turn.setStartValue(0);
  _turn.setEndValue(360);
  _turn.setDuration(900);
  // A count of -1 repeats until stop() is called.
  _turn.setLoopCount(-1);
  connect(&_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), appColors().background);
  // The arc itself 28 px across: the shared painter keeps its pen inside the box it is given.
  ProgressArc::paint(p, QRectF(width() / 2.0 - 16, height() / 2.0 - 16, 32, 32), _turn.currentValue().toInt(), 3);
}

void Spinner::showEvent(QShowEvent*) { _turn.start(); }
void Spinner::hideEvent(QHideEvent*) { _turn.stop(); }

CentredNote::CentredNote(QWidget* parent) : QWidget(parent) { repaintOnThemeChange(this); }

void CentredNote::setText(const QString& text) {
  _text = text;
  update();
}

void CentredNote::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), appColors().background);
  p.setPen(appColors().mutedText);
  p.drawText(rect().adjusted(16, 0, -16, 0), Qt::AlignCenter | Qt::TextWordWrap, _text);
}

ChatListBar::ChatListBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(56);
  _row = new QHBoxLayout(this);
  _row->setContentsMargins(12, 8, 8, 8);
  _row->setSpacing(2);
  _title = new QLabel(this);
  _title->setTextFormat(Qt::PlainText);
  _title->setObjectName(QStringLiteral("chatListTitle"));
  QFont f = _title->font();
  f.setPixelSize(20);
  f.setWeight(QFont::ExtraBold);
  _title->setFont(f);
  _row->addWidget(_title, 1);
  repaintOnThemeChange(this);
}

void ChatListBar::setTitle(const QString& title) { _title->setText(title); }

QString ChatListBar::title() const { return _title->text(); }

void ChatListBar::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), appColors().surface); }

}  // namespace bw
