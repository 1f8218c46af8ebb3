#pragma once
// A text of one to three emoji drawn big and without a bubble: 72, 60 or 50 px squares with 2 px
// on each side, white space dropped, and room below for the time corner.

#include <QWidget>

namespace bw {

class EmojiPixmapCache;

class BigEmojiView : public QWidget {
  Q_OBJECT
 public:
  explicit BigEmojiView(QWidget* parent = nullptr);

  // The emoji of the text in order; its white space is dropped.
  void setText(const QString& text);
  void setPixmapCache(EmojiPixmapCache* cache);

  // The side of each emoji for a text of `count` emoji (1 to 3).
  static int sideFor(int count);
  static constexpr int kGap = 2;
  static constexpr int kTimeRoom = 22;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Item {
    QString key;
    QString text;
  };
  QList<Item> _items;
  EmojiPixmapCache* _cache;
};

}  // namespace bw
