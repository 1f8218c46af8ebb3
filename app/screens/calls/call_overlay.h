#pragma once
// The full view of a running one-to-one call over the whole app: the other person's video or
// avatar with the status and clock, the link and speaking marks, the own camera in a draggable
// frame, "Back to chat" and the call bar. It takes the keyboard focus, so no key reaches the app
// beneath it.

#include <functional>

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace bw {

class AvatarCircle;
class CallRoundButton;
class CallState;
class FloatingCornerWindow;
class QualityBadge;
class SnapshotNotice;
class SpeakingFrame;
class SpeakingRing;
class VideoRenderer;
class VideoView;

class CallOverlay : public QWidget {
  Q_OBJECT
 public:
  CallOverlay(CallState& calls, std::function<void()> onMinimize, QWidget* parent = nullptr);

  // What tests read.
  QString statusText() const;
  bool showsRemoteVideo() const;
  FloatingCornerWindow* ownPicture() const { return _own; }
  // The bar's controls by their labels, left to right.
  QStringList barLabels() const;
  CallRoundButton* muteButton() const { return _mute; }
  CallRoundButton* hangUpButton() const { return _hangUp; }
  QAbstractButton* backButton() const { return _back; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  void _refresh();
  void _place();
  void _showRemote(VideoRenderer* renderer);
  void _showOwn(VideoRenderer* renderer);

  CallState& _calls;
  std::function<void()> _onMinimize;
  VideoView* _remote = nullptr;
  QWidget* _centre = nullptr;
  SpeakingRing* _ring = nullptr;
  AvatarCircle* _avatar = nullptr;
  QLabel* _name = nullptr;
  QLabel* _status = nullptr;
  QualityBadge* _badge = nullptr;
  QWidget* _top = nullptr;
  QLabel* _topName = nullptr;
  QLabel* _topStatus = nullptr;
  QualityBadge* _topBadge = nullptr;
  SpeakingFrame* _speaking = nullptr;
  SnapshotNotice* _notice = nullptr;
  FloatingCornerWindow* _own = nullptr;
  QAbstractButton* _back = nullptr;
  QWidget* _bar = nullptr;
  CallRoundButton* _mute = nullptr;
  CallRoundButton* _hangUp = nullptr;
};

}  // namespace bw
