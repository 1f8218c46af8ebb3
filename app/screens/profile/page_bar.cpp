#include "app/screens/profile/page_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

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
      return;
    }
  }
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
  _row->addWidget(_title, 1);
  repaintOnThemeChange(this);
}

void PageBar::setTitle(const QString& title) { _title->setText(title); }

void PageBar::addAction(QWidget* action) {
  action->setParent(this);
  _row->addWidget(action);
}

void PageBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const AppColors& c = appColors();
  p.fillRect(rect(), c.background);
  p.fillRect(QRect(0, height() - 1, width(), 1), c.divider);
}

}  // namespace bw
