/*
 * Paints two simple pages by hand: a centred icon above three lines of text for a chat pane with
 * nothing open, and a bare title for a page without a screen. Both ask for a repaint on a theme
 * change when constructed and look up their colours during painting. The empty pane also fetches
 * its texts while painting, whereas the placeholder keeps the title it was given.
 */
#include "app/screens/home/empty_chat_pane.h"

#include <QPainter>

#include "app/l10n/tr.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/icons.h"
#include "app/widgets/navigator.h"

namespace bw {

EmptyChatPane::EmptyChatPane(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("emptyChatPane"));
  repaintOnThemeChange(this);
}

void EmptyChatPane::paintEvent(QPaintEvent*) {
  const AppColors& c = appColors();
  QPainter p(this);
  p.fillRect(rect(), c.background);

  QFont title = font();
  title.setPixelSize(18);
  title.setWeight(QFont::ExtraBold);
  QFont hint = font();
  hint.setPixelSize(14);
  QFont small = font();
  small.setPixelSize(12);
  const int titleH = QFontMetrics(title).height();
  const int hintH = QFontMetrics(hint).height();
  const int smallH = QFontMetrics(small).height();
  // The block's height is summed before drawing so that it can be centred. With line heights of
  // 22, 17 and 15 the total is 146, and a 600 px high pane starts at y = 227.
  const int total = 56 + 16 + titleH + 6 + hintH + 14 + smallH;
  int y = (height() - total) / 2;

  QColor iconColor = c.mutedText;
  iconColor.setAlphaF(0.6);
  paintIcon(p, Icon::chat, QRectF((width() - 56) / 2.0, y, 56, 56), iconColor);
  y += 56 + 16;
  p.setFont(title);
  p.setPen(c.text);
  p.drawText(QRect(0, y, width(), titleH), Qt::AlignHCenter, l10n().emptyChatTitle());
  y += titleH + 6;
  p.setFont(hint);
  p.setPen(c.mutedText);
  p.drawText(QRect(16, y, width() - 32, hintH), Qt::AlignHCenter, l10n().emptyChatHint());
  y += hintH + 14;
  p.setFont(small);
  const QString e2e = l10n().endToEndEncrypted();
  const int textW = QFontMetrics(small).horizontalAdvance(e2e);
  // The 16 px are the 12 px lock and a 4 px gap, centred together with the text: a 184 px text in
  // a 500 px pane puts the lock at 150 and the text at 166.
  const int x = (width() - textW - 16) / 2;
  paintIcon(p, Icon::lock, QRectF(x, y + (smallH - 12) / 2.0, 12, 12), c.mutedText);
  p.drawText(QRect(x + 16, y, textW + 2, smallH), Qt::AlignLeft, e2e);
}

PlaceholderPage::PlaceholderPage(QString title, bool surface, QWidget* parent)
    : QWidget(parent), _title(std::move(title)), _surface(surface) {
  repaintOnThemeChange(this);
}

void PlaceholderPage::paintEvent(QPaintEvent*) {
  const AppColors& c = appColors();
  QPainter p(this);
  p.fillRect(rect(), _surface ? c.surface : c.background);
  QFont f = font();
  f.setPixelSize(19);
  f.setWeight(QFont::ExtraBold);
  p.setFont(f);
  p.setPen(c.text);
  p.drawText(rect().adjusted(20, 18, -20, 0), Qt::AlignLeft | Qt::AlignTop, _title);
}

}  // namespace bw
