/*
 * Shows what is being replied to or edited as a painted strip with one real child, the close
 * button. describe stores the mode and texts, asks for a repaint and makes the strip visible;
 * paintEvent then draws icon, bar, title and snippet from them. A click on the button calls
 * onClose and does not hide the strip here.
 */
#include "app/screens/chat/composer/compose_banner.h"

#include <QPainter>

#include "app/l10n/tr.h"
#include "app/screens/chat/composer/composer_icons.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/navigator.h"
#include "app/utils/twemoji_text.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/icons.h"
#include "app/widgets/twemoji_line.h"

namespace bw {

ComposeBanner::ComposeBanner(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("composeBanner"));
  setFixedHeight(50);
  _close = new IconButton(Icon::close, l10n().composeCancel(), this);
  _close->setObjectName(QStringLiteral("composeBannerClose"));
  connect(_close, &QAbstractButton::clicked, this, [this] {
    if (onClose) onClose();
  });
  repaintOnThemeChange(this);
}

void ComposeBanner::describe(bool editing, QString title, QString snippet) {
  _editing = editing;
  _title = std::move(title);
  _snippet = std::move(snippet);
  // The title is painted and not held by a label, so screen readers get it through the accessible
  // name.
  setAccessibleName(_title);
  update();
  QWidget::show();
}

void ComposeBanner::paintEvent(QPaintEvent*) {
  const AppColors& c = appColors();
  // The button is placed first because the right edge of the text below is taken from its
  // position.
  _close->move(width() - _close->width() - 4, (height() - _close->height()) / 2);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(c.surface);
  p.drawRoundedRect(QRectF(rect()), 12, 12);
  // Centred in the height: at 50 the icon starts at y 15 and the bar below at y 8.
  const QRectF icon(12, (height() - 20) / 2.0, 20, 20);
  if (_editing) {
    paintIcon(p, Icon::pencil, icon, c.accentText);
  } else {
    paintComposerIcon(p, ComposerIcon::replyArrow, icon, c.accentText);
  }
  p.fillRect(QRectF(42, (height() - 34) / 2.0, 3, 34), c.accentText);
  const double left = 55;
  const double right = _close->x() - 6;
  QFont titleFont = font();
  titleFont.setPixelSize(13);
  titleFont.setWeight(QFont::Bold);
  p.setFont(titleFont);
  p.setPen(c.accentText);
  const QFontMetrics tm(titleFont);
  p.drawText(QRectF(left, 7, right - left, 18), Qt::AlignLeft | Qt::AlignVCenter,
             tm.elidedText(_title, Qt::ElideRight, int(right - left)));
  QFont snippetFont = font();
  snippetFont.setPixelSize(13);
  paintTwemojiLine(p, QRectF(left, 26, right - left, 18), twemojiSpans(_snippet), snippetFont, c.mutedText);
}

}  // namespace bw
