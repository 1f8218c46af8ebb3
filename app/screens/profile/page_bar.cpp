/*
 * Supplies the frame of a pushed page: a bar with the back arrow, title and buttons, and a centred
 * scrolling column for the content. The two are built independently of each other. The arrow hands
 * the page given to the bar's constructor to popPage(), which looks for the navigator only at the
 * click, so the page may be placed in one after the bar is built.
 */
#include "app/screens/profile/page_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/screens/profile/profile_icons.h"
#include "app/theme/app_theme.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/navigator.h"

namespace bw {

void popPage(QWidget* page) {
  for (QWidget* w = page->parentWidget(); w; w = w->parentWidget()) {
    if (auto* navigator = qobject_cast<Navigator*>(w)) {
      if (navigator->currentWidget() == page) navigator->pop();
      // The search ends at the nearest navigator even when nothing was popped, so a page in a
      // nested navigator never pops the outer one.
      return;
    }
  }
}

QVBoxLayout* scrollingColumn(QWidget* parent, QScrollArea** area, int maxWidth) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  // Keeps the page as wide as the viewport, which gives the stretches below their room: at 1000 px
  // a column of 520 leaves 240 on each side.
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  auto* page = new QWidget(scroll);
  page->setAutoFillBackground(false);
  auto* outer = new QHBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* column = new QWidget(page);
  column->setMaximumWidth(maxWidth);
  column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The column takes nearly all the width up to its maximum; the two stretches share the rest.
  outer->addStretch(1);
  outer->addWidget(column, 1000);
  outer->addStretch(1);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(0);
  scroll->setWidget(page);
  *area = scroll;
  return layout;
}

PageBar::PageBar(QString title, QWidget* page) : QWidget(page) {
  setObjectName(QStringLiteral("pageBar"));
  setFixedHeight(60);
  _row = new QHBoxLayout(this);
  _row->setContentsMargins(8, 0, 8, 0);
  _row->setSpacing(4);
  _back = new IconButton(
      [](QPainter& p, const QRectF& box, const QColor& color) { paintIconPaths(p, profileIconPaths(ProfileIcon::back), box, color); },
      l10n().pageBack(), this);
  _back->setObjectName(QStringLiteral("pageBack"));
  connect(_back, &QAbstractButton::clicked, page, [page] { popPage(page); });
  _row->addWidget(_back);
  _row->addSpacing(6);
  _title = new QLabel(title, this);
  _title->setObjectName(QStringLiteral("pageTitle"));
  _title->setTextFormat(Qt::PlainText);
  QFont font = _title->font();
  font.setPixelSize(kAppBarTitlePx);
  font.setWeight(QFont::Bold);
  _title->setFont(font);
  // The title takes the spare width, which pushes the buttons added later to the right end.
  _row->addWidget(_title, 1);
  repaintOnThemeChange(this);
}

void PageBar::setTitle(const QString& title) { _title->setText(title); }

void PageBar::addButton(QWidget* button) {
  button->setParent(this);
  _row->addWidget(button);
}

void PageBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const AppColors& c = appColors();
  p.fillRect(rect(), c.background);
  // The divider is the bar's own last pixel row, y = 59 at the fixed height of 60.
  p.fillRect(QRect(0, height() - 1, width(), 1), c.divider);
}

}  // namespace bw
