/*
 * Shows a running group call as an icon, a line of text and a join button. setCall() drives it: it
 * derives the kind from the status map, fills in the texts and shows the bar, and both painting
 * and the join click read that stored kind.
 */
#include "app/screens/chat/page/group_call_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "app/l10n/tr.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/chat_icons.h"
#include "app/widgets/navigator.h"

namespace bw {

GroupCallBar::GroupCallBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("groupCallBar"));
  auto* row = new QHBoxLayout(this);
  // 18 px for the icon and 8 px of gap, painted in the left margin.
  row->setContentsMargins(14 + 18 + 8, 4, 8, 4);
  _label = new QLabel(this);
  _label->setObjectName(QStringLiteral("groupCallText"));
  _label->setTextFormat(Qt::PlainText);
  QFont f = _label->font();
  f.setPixelSize(13);
  _label->setFont(f);
  row->addWidget(_label, 1);
  _join = new QPushButton(this);
  _join->setObjectName(QStringLiteral("groupCallJoin"));
  _join->setFlat(true);
  _join->setCursor(Qt::PointingHandCursor);
  // The kind is read at the click, so the button joins the call shown last.
  connect(_join, &QPushButton::clicked, this, [this] {
    if (onJoin) onJoin(_kind);
  });
  row->addWidget(_join);
  repaintOnThemeChange(this);
  setVisible(false);
}

void GroupCallBar::setCall(const std::optional<Json>& status) {
  if (!status) {
    setVisible(false);
    return;
  }
  // A status that isn't an object, or has no "type", yields end(), and testing for that first
  // keeps the iterator from being read. {"type":"video"} gives video; anything else counts as
  // audio.
  const auto type = status->is_object() ? status->find("type") : status->end();
  _kind = type != status->end() && *type == "video" ? CallKind::video : CallKind::audio;
  _label->setText(text());
  _join->setText(l10n().groupJoinCall());
  QPalette palette = _label->palette();
  palette.setColor(QPalette::WindowText, appColors().text);
  _label->setPalette(palette);
  // A text button in the accent text role.
  _join->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 4px 10px;"
                                      " font-weight: 600; color: %1; }")
                           .arg(appColors().accentText.name()));
  setVisible(true);
  // The icon is painted by hand from _kind, so a change of kind needs its own repaint.
  update();
}

QString GroupCallBar::text() const {
  return _kind == CallKind::video ? l10n().groupVideoCallInProgress() : l10n().groupVoiceCallInProgress();
}

void GroupCallBar::paintEvent(QPaintEvent*) {
  const AppColors& c = appColors();
  QPainter p(this);
  p.fillRect(rect(), c.surface);
  p.setRenderHint(QPainter::Antialiasing);
  // Centred vertically: in a bar 40 px high the icon starts at y = (40 - 18) / 2 = 11.
  paintChatIcon(p, _kind == CallKind::video ? ChatIcon::videocam : ChatIcon::call,
                QRectF(14, (height() - 18) / 2.0, 18, 18), c.accent);
}

}  // namespace bw
