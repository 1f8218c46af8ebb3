/*
 * Shows either the sticker and emoji browser or the GIF panel below a row of two chips and a close
 * button. The browser lives as long as the panel and is merely hidden, while the GIF panel is
 * created on entering its tab and deleted on leaving. Picks are passed on through the panel's
 * callbacks, which are checked when the pick happens, so unset ones are skipped.
 */
#include "app/widgets/sticker_panel.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QPushButton>

#include "app/l10n/tr.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/emoji_browser.h"
#include "app/widgets/gif_panel.h"
#include "app/widgets/icon_button.h"

namespace bw {

StickerPanel::StickerPanel(DedaroRarod* state, QWidget* parent) : QWidget(parent), _state(state) {
  setObjectName(QStringLiteral("stickerPanel"));
  setFixedHeight(kHeight);
  _column = new QVBoxLayout(this);
  // The 1 px at the top leaves room for the divider that `paintEvent` draws there.
  _column->setContentsMargins(0, 1, 0, 0);
  _column->setSpacing(0);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(10, 6, 6, 2);
  row->setSpacing(6);
  const auto chip = [&](const char* name, bool gifs) {
    auto* button = new QPushButton();
    button->setObjectName(QString::fromLatin1(name));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::TabFocus);
    button->setFixedHeight(28);
    // `gifs` is captured by value because the click comes long after this lambda's arguments are
    // gone.
    connect(button, &QPushButton::clicked, this, [this, gifs] { _tab(gifs); });
    row->addWidget(button);
    return button;
  };
  _stickersChip = chip("stickersChip", false);
  _gifsChip = chip("gifsChip", true);
  row->addStretch(1);
  _close = new IconButton(Icon::close, QString());
  _close->setObjectName(QStringLiteral("stickerPanelClose"));
  connect(_close, &QAbstractButton::clicked, this, [this] {
    if (onClose) onClose();
  });
  row->addWidget(_close);
  _column->addLayout(row);

  _browser = new EmojiBrowser(true);
  _browser->onSticker = [this](const QString& key) {
    if (onSticker) onSticker(key);
  };
  _browser->onEmoji = [this](const QString& emoji) {
    if (onEmoji) onEmoji(emoji);
  };
  _column->addWidget(_browser, 1);
  if (ThemeController* theme = ThemeController::instance()) {
    connect(theme, &ThemeController::changed, this, [this] { restyle(); });
  }
  // Comes last because it sets texts on both chips and the close button; through `restyle` it also
  // gives the chips their first colours.
  retranslate();
}

GifPanel* StickerPanel::gifPanel() const { return _gifPanel.data(); }

void StickerPanel::_tab(bool gifs) {
  // Besides saving work, this keeps a second click on the GIF chip from creating another
  // `GifPanel` beside the first.
  if (gifs == _gifMode) return;
  _gifMode = gifs;
  if (gifs) {
    _browser->hide();
    _gifPanel = new GifPanel(_state);
    _gifPanel->onGif = [this](const GiphyGif& gif) {
      if (onGif) onGif(gif);
    };
    _column->addWidget(_gifPanel, 1);
  } else {
    // Leaving the GIF tab disposes of it: its pending search timer goes with it.
    delete _gifPanel.data();
    _browser->show();
  }
  restyle();
}

// Does not show or hide the panel itself. Closing goes back to the stickers tab, which also
// disposes of an open GIF panel.
void StickerPanel::setOpen(bool open) {
  if (open == _open) return;
  _open = open;
  if (open) {
    _browser->startOpening();
  } else {
    _tab(false);
  }
}

void StickerPanel::restyle() {
  const AppColors& c = appColors();
  const auto style = [&](QPushButton* chip, bool selected) {
    chip->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 14px;"
                                       " padding: 0 14px; font-weight: 600; min-height: 28px; max-height: 28px; }")
                            .arg((selected ? c.accent : c.background).name(), (selected ? c.onAccent : c.text).name()));
  };
  style(_stickersChip, !_gifMode);
  style(_gifsChip, _gifMode);
  // The chips repaint through their style sheets, but the background and divider take their
  // colours in `paintEvent` and need this.
  update();
}

void StickerPanel::retranslate() {
  _stickersChip->setText(l10n().panelStickers());
  _gifsChip->setText(l10n().panelGifs());
  _close->setTooltipText(l10n().panelClose());
  restyle();
}

void StickerPanel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

void StickerPanel::paintEvent(QPaintEvent*) {
  const AppColors& c = appColors();
  QPainter p(this);
  p.fillRect(rect(), c.surface);
  p.fillRect(QRect(0, 0, width(), 1), c.divider);
}

}  // namespace bw
