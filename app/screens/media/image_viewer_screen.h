#pragma once
// ImageViewerScreen: a chat's picture on a black page over the whole window, zoomable, with the
// chat's other pictures one arrow (or arrow key) away, "Save as" (Ctrl+S), and the picture
// message's reactions, changed from a bar of five quick reactions. It follows the central state
// for the reactions; Esc closes it.

#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QPointer>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/models/message.h"
#include "app/state/dedaro_rarod.h"

class QAbstractButton;

namespace bw {

class IconButton;
class ReactionArea;
class ViewerBar;
class ZoomView;

class ImageViewerScreen : public QWidget {
  Q_OBJECT
 public:
  using Json = nlohmann::ordered_json;
  // `bytes`: the opened picture's plaintext when the opener has it. `gallery`: the pictures to
  // page through; one that does not hold the opened picture is replaced by it alone.
  ImageViewerScreen(std::optional<QByteArray> bytes, Json media, std::vector<Json> gallery, DedaroRarod* central,
                    QWidget* parent = nullptr);
  ~ImageViewerScreen() override;

  int index() const { return _index; }
  int count() const { return int(_items.size()); }
  const Json& current() const { return _items[std::size_t(_index)]; }
  QString title() const;
  bool picking() const { return _picking; }
  ZoomView* page() const { return _page; }
  QAbstractButton* leftArrow() const { return _left; }
  QAbstractButton* rightArrow() const { return _right; }
  IconButton* saveButton() const { return _save; }
  ReactionArea* reactionArea() const { return _reactions; }

  // Moves by `step`; nothing past either end (no wrap-around).
  void go(int step);
  void setPicking(bool on);
  // The emoji again removes the own reaction; another replaces it.
  void react(const QString& emoji);
  // The message of the picture shown, when loaded and not deleted.
  std::optional<RerazuRoziviv> message() const;
  std::optional<QString> myReaction() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void showCurrent();
  void placeOverlays();
  void refreshReactions();
  QCoro::Task<> loadPage(Json media, int generation);

  QPointer<DedaroRarod> _central;
  std::optional<QByteArray> _openedBytes;
  QString _openedUrl;
  std::vector<Json> _items;
  int _index = 0;
  bool _picking = false;
  int _generation = 0;
  ViewerBar* _bar = nullptr;
  IconButton* _save = nullptr;
  QWidget* _body = nullptr;
  ZoomView* _page = nullptr;
  QAbstractButton* _left = nullptr;
  QAbstractButton* _right = nullptr;
  ReactionArea* _reactions = nullptr;
};

// The reaction area, centred 24 px above the bottom: the message's reaction pills, or while
// picking the bar of quick reactions with the own one marked.
class ReactionArea : public QWidget {
  Q_OBJECT
 public:
  explicit ReactionArea(ImageViewerScreen* screen);
  enum class Mode { none, pills, bar };
  Mode mode() const { return _mode; }
  void refresh();
  // The quick reaction's cell, in this widget's coordinates.
  QRectF cellRect(int index) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  ImageViewerScreen* _screen;
  Mode _mode = Mode::none;
  Reactions _reactions;
};

}  // namespace bw
