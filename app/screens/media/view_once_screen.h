#pragma once
// ViewOnceScreen: the content of a view-once message the local engine has released, on a black
// page over the whole window: a text at once, a picture held in memory only, or a video played
// from a private file that goes a second after the page closes. Nothing of it reaches the media
// cache, the decoded pictures, "Save as" or the clipboard. The released reply stays with the page
// while it is open, so a failed download offers "Try again" instead of losing the message.
//
// openViewOnce: asks the engine to release the message (spending it) and shows the page over the
// window of `context`, or tells why it cannot be opened. The window, not the chat, waits for the
// answer: a chat left meanwhile does not lose the message.

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/models/message.h"

namespace bw {

class DedaroRarod;
class StatusPane;
class VideoPlayerView;
class ZoomView;

class ViewOnceScreen : public QWidget {
  Q_OBJECT
 public:
  using Json = nlohmann::ordered_json;
  explicit ViewOnceScreen(Json content, QWidget* parent = nullptr);
  ~ViewOnceScreen() override;

  // The one plain download of the media (no cache); a seam for tests.
  static std::function<QCoro::Task<QByteArray>(Json media)>& fetcher();

  const Json content;
  const std::optional<QString>& error() const { return _error; }
  const QString& file() const { return _file; }
  StatusPane* status() const { return _status; }
  ZoomView* picture() const { return _picture; }
  VideoPlayerView* video() const { return _video; }
  // Loads the media again after a failure.
  void retry();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QCoro::Task<> load();
  void showBody(QWidget* widget);

  std::optional<Json> _media;
  std::optional<QString> _type;
  std::optional<QString> _error;
  QString _file;
  bool _loading = false;
  StatusPane* _status = nullptr;
  ZoomView* _picture = nullptr;
  VideoPlayerView* _video = nullptr;
};

QCoro::Task<> openViewOnce(QWidget* context, DedaroRarod* central, RerazuRoziviv message);

}  // namespace bw
