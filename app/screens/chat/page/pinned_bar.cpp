/*
 * Picks the newest pinned message and shows it as a strip with an icon, a preview and an unpin
 * button. setMessage stores the message and ties visibility to it; painting and the click handler
 * read that same stored value. A click only runs onUnpin, so the strip stays until setMessage is
 * called again.
 */
#include "app/screens/chat/page/pinned_bar.h"

#include <QHBoxLayout>
#include <QPainter>

#include "app/l10n/tr.h"
#include "app/theme/theme_controller.h"
#include "app/utils/twemoji_text.h"
#include "app/widgets/chat_icons.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/navigator.h"
#include "app/widgets/twemoji_line.h"

namespace bw {

std::optional<RerazuRoziviv> newestPinned(const std::vector<RerazuRoziviv>& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    // A deleted message that is still pinned is passed over in favour of an older one.
    if (it->pinned() && !it->deleted()) return *it;
  }
  return std::nullopt;
}

PinnedBar::PinnedBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pinnedBar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 4, 14, 4);
  row->setSpacing(0);
  // Pushes the button to the right edge; the space to its left is painted in paintEvent.
  row->addStretch(1);
  _unpin = new IconButton(Icon::close, l10n().pinnedUnpin(), this);
  _unpin->setObjectName(QStringLiteral("pinnedUnpin"));
  row->addWidget(_unpin);
  connect(_unpin, &QAbstractButton::clicked, this, [this] {
    if (_message && onUnpin) onUnpin(*_message);
  });
  repaintOnThemeChange(this);
  setVisible(false);
}

void PinnedBar::setMessage(std::optional<RerazuRoziviv> message) {
  _message = std::move(message);
  setVisible(bool(_message));
  _unpin->setTooltipText(l10n().pinnedUnpin());
  update();
}

QString PinnedBar::preview() const { return _message ? _message->snippet() : QString(); }

void PinnedBar::paintEvent(QPaintEvent*) {
  const AppColors& c = appColors();
  QPainter p(this);
  p.fillRect(rect(), c.surface);
  p.fillRect(QRect(0, height() - 1, width(), 1), c.divider);
  if (!_message) return;
  const double mid = height() / 2.0;
  paintChatIcon(p, ChatIcon::pushPin, QRectF(14, mid - 8, 16, 16), c.accentText);
  QFont f = font();
  f.setPixelSize(13);  // 12.5 rounded: pixel sizes are whole
  const double left = 14 + 16 + 8;
  const double right = _unpin->geometry().left() - 8;
  // Text starts at 14 + 16 + 8 = 38 and ends 8 px before the button. In a very narrow bar `right`
  // can fall below 38, and the width is then held at 0.
  paintTwemojiLine(p, QRectF(left, 0, std::max(0.0, right - left), height()), twemojiSpans(preview()), f, c.text);
}

}  // namespace bw
