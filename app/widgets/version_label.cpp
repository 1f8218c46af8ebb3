/*
 * Draws a lead text and the maker's name side by side in two colours, and opens the maker's
 * address on a left click on the name. Painting, cursor and click all take the name's place from
 * nameRect, so they agree. The lead is fetched anew at each use, so a language change needs only a
 * new size and a repaint.
 */
#include "app/widgets/version_label.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>

#include "app/l10n/tr.h"
#include "app/services/core/build_info.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/navigator.h"

namespace bw {

QString appVersionLabel() { return l10n().versionLabel(appVersionName()); }

DeveloperCredit::DeveloperCredit(QWidget* parent)
    : QWidget(parent), _opener([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
  QFont f = font();
  f.setPixelSize(12);
  setFont(f);
  // Without tracking, Qt sends moves only while a button is held, and the cursor would not change
  // on hover.
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  repaintOnThemeChange(this);
}

QString DeveloperCredit::lead() const { return l10n().developerCreditLead(); }

// The name starts where the lead ends: a lead 110 wide and a name 50 wide give x 110 and width 50,
// over the full height.
QRect DeveloperCredit::nameRect() const {
  const QFontMetrics m(font());
  return QRect(m.horizontalAdvance(lead()), 0, m.horizontalAdvance(QLatin1String(kMakerName)), height());
}

QSize DeveloperCredit::sizeHint() const {
  const QFontMetrics m(font());
  return QSize(m.horizontalAdvance(lead() + QLatin1String(kMakerName)) + 1, m.height());
}

void DeveloperCredit::paintEvent(QPaintEvent*) {
  const AppColors& c = appColors();
  QPainter p(this);
  p.setFont(font());
  const QRect all = rect();
  p.setPen(c.mutedText);
  p.drawText(all, Qt::AlignLeft | Qt::AlignVCenter, lead());
  p.setPen(c.accentText);
  p.drawText(nameRect(), Qt::AlignLeft | Qt::AlignVCenter, QLatin1String(kMakerName));
}

void DeveloperCredit::mouseMoveEvent(QMouseEvent* event) {
  setCursor(nameRect().contains(event->position().toPoint()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
  QWidget::mouseMoveEvent(event);
}

void DeveloperCredit::mouseReleaseEvent(QMouseEvent* event) {
  // An empty opener is checked for because calling an empty std::function throws.
  if (event->button() == Qt::LeftButton && nameRect().contains(event->position().toPoint()) && _opener) {
    // No application for the address is not the user's problem to read about.
    (void)_opener(QUrl(appDeveloperUrl()));
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void DeveloperCredit::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::FontChange) {
    // The size policy is fixed, so the layout must ask for the new hint or the longer text would
    // be cut.
    updateGeometry();
    update();
  }
  QWidget::changeEvent(event);
}

}  // namespace bw
