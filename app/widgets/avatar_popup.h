#pragma once
// A large avatar at full size over the whole window: the name above it and, where the user may
// change the picture, "Change photo" and "Remove photo". The actions run after the popup has gone,
// so what they open stands over the screen that opened the popup.

#include <functional>
#include <optional>

#include <QImage>
#include <QPointer>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>
#include <qcoro/qcorotask.h>

class QLabel;

namespace bw {

class IconButton;

// The layer itself; made and owned by AvatarPopup::show.
class AvatarPopupLayer : public QWidget {
  Q_OBJECT
 public:
  AvatarPopupLayer(QWidget* window, QString url, QString name, std::function<void()> onChange,
                   std::function<void()> onRemove, std::optional<QString> removeQuestion);

  // The picture's side in a window of this size: the smallest of 0.7 x its height, 0.85 x its
  // width and 600.
  static int sideFor(QSize window);
  QRect pictureRect() const;
  bool pictureLoaded() const { return !_image.isNull(); }
  bool pictureFailed() const { return _failed; }
  void close();

 signals:
  void closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  QCoro::Task<> _loadPicture();
  QCoro::Task<> _askRemove();

  QString _url;
  std::function<void()> _onChange, _onRemove;
  std::optional<QString> _removeQuestion;
  QLabel* _name = nullptr;
  IconButton* _change = nullptr;
  IconButton* _remove = nullptr;
  IconButton* _close = nullptr;
  QImage _image;
  bool _failed = false;
  bool _closing = false;
  double _grow = 1;  // 0.85 to 1 while it opens
  QVariantAnimation _opening;
  QTimer* _spin = nullptr;
};

struct AvatarPopup {
  // Opens the popup over `context`'s window; completes when it has closed.
  static QCoro::Task<> show(QWidget* context, QString url, QString name, std::function<void()> onChange = {},
                            std::function<void()> onRemove = {}, std::optional<QString> removeQuestion = {});
};

}  // namespace bw
