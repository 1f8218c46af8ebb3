#pragma once
// The small window of a one-to-one call sent to the background with "Back to chat": the other
// person's video, or a green strip with the name and the call's time, in a draggable frame at
// the bottom right. A tap brings the full view back; its red button hangs up.

#include <functional>

#include <QWidget>

class QLabel;

namespace bw {

class CallRoundButton;
class CallState;
class FloatingCornerWindow;
class VideoRenderer;

class MiniCallWindow : public QWidget {
  Q_OBJECT
 public:
  // Fills `parent`; only the frame takes clicks.
  MiniCallWindow(CallState& calls, std::function<void()> onExpand, QWidget* parent);

  FloatingCornerWindow* frame() const { return _frame; }
  bool showsVideo() const { return _video; }
  QString statusText() const;
  CallRoundButton* hangUpButton() const { return _hangUp; }

 private:
  void _refresh();
  void _build(VideoRenderer* video);

  CallState& _calls;
  std::function<void()> _onExpand;
  FloatingCornerWindow* _frame = nullptr;
  VideoRenderer* _video = nullptr;
  bool _built = false;
  QLabel* _name = nullptr;
  QLabel* _status = nullptr;
  CallRoundButton* _hangUp = nullptr;
};

}  // namespace bw
