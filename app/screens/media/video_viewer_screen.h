#pragma once
// VideoViewerScreen: a chat's video played on a black page over the whole window. Its file comes
// from the media store (downloaded first, the ring counting); a voice note that plays stops;
// Space pauses and resumes, Ctrl+S saves, Esc closes and releases the player.

#include <functional>
#include <memory>
#include <optional>

#include <QStringList>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

namespace bw {

class IconButton;
class StatusPane;
class VideoPlayerView;

// The GStreamer elements this machine lacks for video; empty where playback can run. A seam for
// tests; the default asks GStreamer.
extern std::function<QStringList()> missingVideoElements;

class VideoViewerScreen : public QWidget {
  Q_OBJECT
 public:
  using Json = nlohmann::ordered_json;
  explicit VideoViewerScreen(Json media, QWidget* parent = nullptr);
  ~VideoViewerScreen() override;

  const Json media;
  bool ready() const { return _ready; }
  const std::optional<QString>& error() const { return _error; }
  StatusPane* status() const { return _status; }
  VideoPlayerView* video() const { return _video; }
  IconButton* saveButton() const { return _save; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QCoro::Task<> open();
  void fail(const QString& error);

  bool _ready = false;
  std::optional<QString> _error;
  StatusPane* _status = nullptr;
  VideoPlayerView* _video = nullptr;
  IconButton* _save = nullptr;
};

}  // namespace bw
