/*
 * Shows the strip for selecting messages, with a close button, a title and a delete button. It
 * keeps no selection state: refresh() reads the mode and title from MessageActions, so it must run
 * after they change. Clicks go straight to MessageActions.
 */
#include "app/screens/chat/page/selection_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "app/l10n/tr.h"
#include "app/screens/chat/page/message_actions.h"
#include "app/services/core/detached.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/navigator.h"

namespace bw {

SelectionBar::SelectionBar(MessageActions& actions, std::function<std::vector<RerazuRoziviv>()> messages,
                           QWidget* parent)
    : QWidget(parent), _actions(actions), _messages(std::move(messages)) {
  setObjectName(QStringLiteral("selectionBar"));
  setFixedHeight(60);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 4, 0);
  row->setSpacing(8);
  _close = new IconButton(Icon::close, l10n().messageDialogClose(), this);
  _close->setObjectName(QStringLiteral("selectionClose"));
  connect(_close, &QAbstractButton::clicked, this, [this] { _actions.exitSelection(); });
  row->addWidget(_close);
  _title = new QLabel(this);
  _title->setObjectName(QStringLiteral("selectionTitle"));
  // Keeps the label from guessing that a title containing markup is rich text.
  _title->setTextFormat(Qt::PlainText);
  QFont f = _title->font();
  f.setPixelSize(15);
  f.setBold(true);
  _title->setFont(f);
  row->addWidget(_title, 1);
  _delete = new IconButton(Icon::bin, l10n().menuDelete(), this);
  _delete->setObjectName(QStringLiteral("selectionDelete"));
  connect(_delete, &QAbstractButton::clicked, this, [this] {
    // The messages are fetched at the click, so they are current then; an unset callback gives an
    // empty list. The task goes to detached because a click handler cannot await it.
    detached(_actions.deleteSelected(_messages ? _messages() : std::vector<RerazuRoziviv>{}));
  });
  row->addWidget(_delete);
  row->addSpacing(4);
  repaintOnThemeChange(this);
  setVisible(false);
}

void SelectionBar::refresh() {
  setVisible(_actions.selectionMode());
  _title->setText(_actions.selectionTitle());
  // The label draws its own text, so its colour must come from its palette, not from this bar's
  // paintEvent.
  QPalette palette = _title->palette();
  palette.setColor(QPalette::WindowText, appColors().text);
  _title->setPalette(palette);
}

void SelectionBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), appColors().surface);
  p.fillRect(QRect(0, height() - 1, width(), 1), appColors().divider);
}

}  // namespace bw
