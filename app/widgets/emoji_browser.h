#pragma once
// The emoji half of the sticker panel, also the body of the more-emoji picker: a row with "Most
// used", the nine categories and the search field, then the grid of the current list. A click
// inserts the shown emoji; a right-click or long press sends it as a sticker or, for an emoji
// with skin tones, opens the tone chooser. Without stickers (the picker) the chooser has no
// "Send as sticker" and a right-click on an emoji without tones chooses it.

#include <functional>

#include <QDialog>
#include <QList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/data/stickers.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QStackedWidget;

namespace bw {

class EmojiGridView;
class IconButton;

// The category's name in the current language (0 to 8).
QString _categoryName(int index);

// The skin-tone chooser over `context`: the base and its tone forms, the preferred one marked. A
// pick remembers the tone and calls `onPick`; "Send as sticker" (only with an `onSend`) sends the
// entry marked when it opened. The dialog deletes itself once closed.
QDialog* showEmojiOptions(QWidget* context, const StickerInfo& base, std::function<void(const StickerInfo&)> onPick,
                          std::function<void(const StickerInfo&)> onSend);

// The options of the tone chooser, painted in centred rows 340 wide.
class ToneOptionsView : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kItem = 36, kSpacing = 6, kRowWidth = 340;
  ToneOptionsView(QList<const StickerInfo*> options, QString markedKey, QWidget* parent = nullptr);
  std::function<void(const StickerInfo&)> onPick;
  const QList<const StickerInfo*>& options() const { return _options; }
  const QString& markedKey() const { return _marked; }
  QRectF optionRect(int index) const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int perRow() const;
  QList<const StickerInfo*> _options;
  QString _marked;
};

class EmojiBrowser : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMostUsed = -1;

  explicit EmojiBrowser(bool sendsStickers, QWidget* parent = nullptr);

  std::function<void(const QString& key)> onSticker;
  std::function<void(const QString& emoji)> onEmoji;

  // What each opening of the panel runs (the browser runs it when made): the first category, or
  // "Most used" once it lists anything, an empty search, and the stores' load.
  void startOpening();
  // 0 to 8 for a category, kMostUsed for "Most used".
  int tab() const { return _tab; }
  void selectTab(int tab);
  // The entries the grid lists now.
  QList<const StickerInfo*> currentList() const;
  QLineEdit* searchField() const { return _search; }
  EmojiGridView* grid() const { return _grid; }
  // The tooltip of a listed entry.
  static QString tooltipFor(const StickerInfo& listed);

  void _insert(const StickerInfo& entry);
  void _send(const StickerInfo& entry);
  void _more(const StickerInfo& entry);

  // Both stores have loaded and the browser took their answers.
  bool storesLoaded() const { return _storesLoaded; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void rebuild(bool keepScroll = false);
  void retranslate();
  QCoro::Task<> loadStores();

  const bool _sendsStickers;
  int _tab = 0;
  QList<const StickerInfo*> _mostUsed;
  QList<IconButton*> _tabButtons;  // "Most used", then the nine categories
  QLineEdit* _search = nullptr;
  QStackedWidget* _body = nullptr;
  EmojiGridView* _grid = nullptr;
  QLabel* _empty = nullptr;
  bool _storesLoaded = false;
};

}  // namespace bw
