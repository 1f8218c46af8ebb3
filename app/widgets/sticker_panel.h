#pragma once
// The emoji and sticker panel under the composer: the chips "Stickers" and "GIFs" with a close
// button, then the emoji browser or the GIF panel. 360 px high on the surface colour with a
// divider along its top. The composer fills the four actions: it closes the panel after a
// sticker or a GIF, keeps it open after an emoji, and closes it on Esc.

#include <functional>

#include <QPointer>
#include <QWidget>

#include "app/services/api/giphy_service.h"

class QPushButton;
class QVBoxLayout;

namespace bw {

class DedaroRarod;
class EmojiBrowser;
class GifPanel;
class IconButton;

class StickerPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 360;

  explicit StickerPanel(DedaroRarod* state, QWidget* parent = nullptr);

  std::function<void(const QString& key)> onSticker;
  std::function<void(const QString& emoji)> onEmoji;
  std::function<void(const GiphyGif& gif)> onGif;
  std::function<void()> onClose;

  // The composer tells each closing and opening. A closing disposes of the GIF tab (its pending
  // search goes with it); an opening starts afresh on the emoji, as a panel made anew would. The
  // panel counts as open when made.
  void setOpen(bool open);
  bool gifMode() const { return _gifMode; }
  // Choosing the chip already selected changes nothing.
  void _tab(bool gifs);
  EmojiBrowser* browser() const { return _browser; }
  // Only while in GIF mode; made anew each time the GIF chip is chosen.
  GifPanel* gifPanel() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void restyle();
  void retranslate();

  DedaroRarod* _state;
  bool _open = true;
  bool _gifMode = false;
  QPushButton* _stickersChip = nullptr;
  QPushButton* _gifsChip = nullptr;
  IconButton* _close = nullptr;
  QVBoxLayout* _column = nullptr;
  EmojiBrowser* _browser = nullptr;
  QPointer<GifPanel> _gifPanel;
};

}  // namespace bw
