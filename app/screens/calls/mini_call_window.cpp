/*
 * Keeps a running call in view as a small floating frame, either the remote video or a strip with
 * name and status. Each CallState::changed leads to _refresh, which compares the renderer now
 * shown with the one the frame was built for, calls _build if they differ, and then fills in the
 * texts. _build replaces the whole frame, so pointers to its labels and button hold only until the
 * next rebuild. A tap on the frame runs the expand callback, and the red button hangs up through
 * the state.
 */
#include "app/screens/calls/mini_call_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/screens/calls/call_status.h"
#include "app/services/calls/video_renderer.h"
#include "app/state/call_states.h"
#include "app/widgets/call_views.h"
#include "app/widgets/floating_corner_window.h"

namespace bw {
namespace {

const QMarginsF kMargins(16, 70, 16, 90);

// The green strip of a call without video.
class Strip : public QWidget {
 public:
  // The call kind is fixed at construction and picks the icon: a video call whose picture is not
  // shown now still gets the camera icon on the strip.
  Strip(bool videoCall, QWidget* parent) : QWidget(parent), _videoCall(videoCall) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), callColors::answer);
    paintCallIcon(p, _videoCall ? CallIcon::videocam : CallIcon::call, QRectF(16, (height() - 22) / 2.0, 22, 22),
                  Qt::white);
  }

 private:
  bool _videoCall;
};

QLabel* stripLabel(QWidget* parent, qreal px, int weight) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(callFont(px, weight));
  label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  // Clicks pass through the label to the widget beneath, so the text does not block a tap or drag.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace

MiniCallWindow::MiniCallWindow(CallState& calls, std::function<void()> onExpand, QWidget* parent)
    : QWidget(parent), _calls(calls), _onExpand(std::move(onExpand)) {
  setObjectName(QStringLiteral("miniCallWindow"));
  setAttribute(Qt::WA_NoSystemBackground);
  if (parent) setGeometry(parent->rect());
  connect(&_calls, &CallState::changed, this, &MiniCallWindow::_refresh);
  _refresh();
}

// Empty until a frame with a status label has been built.
QString MiniCallWindow::statusText() const { return _status ? _status->text() : QString(); }

void MiniCallWindow::_refresh() {
  VideoRenderer* video = shownRemoteVideo(_calls);
  // The two forms are distinct frames: switching starts again at the bottom right.
  if (!_built || bool(video) != bool(_video) || (video && video != _video)) _build(video);
  // The texts are set after a possible rebuild, because _build creates the labels empty.
  const QString status = callStatus(_calls);
  if (_status) {
    _status->setText(status);
    // Over the video the label is a chip that grows with its text, at least 60 px wide; on the
    // strip it has a fixed place and must not be resized.
    if (_video) _status->adjustSize();
  }
  if (_name) _name->setText(_name->fontMetrics().elidedText(_calls.otherName(), Qt::ElideRight, _name->width()));
}

void MiniCallWindow::_build(VideoRenderer* video) {
  // The old frame goes before the new one is made; on the first call it is null, which delete
  // accepts.
  delete _frame;
  _built = true;
  _video = video;
  // The video form has no name label, and _refresh tests this pointer before using it. _status and
  // _hangUp need no reset, as both forms assign them.
  _name = nullptr;
  const QSize size = video ? QSize(200, 280) : QSize(260, 64);
  _frame = new FloatingCornerWindow(size, QPointF(1, 1), kMargins, [this] {
    if (_onExpand) _onExpand();
  }, this);
  auto* content = new QWidget;
  _hangUp = new CallRoundButton(CallIcon::callEnd, 34, 18, content);
  _hangUp->setObjectName(QStringLiteral("miniHangUp"));
  _hangUp->setLook(CallIcon::callEnd, callColors::hangUp, Qt::white);
  _hangUp->setAccessibleName(l10n().callHangUp());
  connect(_hangUp, &QAbstractButton::clicked, this, [this] { _calls.hangUp(); });
  if (video) {
    auto* view = new VideoView(video, content);
    view->setObjectName(QStringLiteral("miniVideo"));
    view->setFill(true);
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    view->setGeometry(0, 0, size.width(), size.height());
    _status = stripLabel(content, 11, QFont::Bold);
    _status->setStyleSheet(QStringLiteral("color: white; background: rgba(0,0,0,150); border-radius: 6px; padding: 2px 6px;"));
    _status->move(10, size.height() - 10 - 22);
    _status->setFixedHeight(22);
    _status->setMinimumWidth(60);
    _hangUp->move(size.width() - 10 - 34, size.height() - 10 - 34);
    // The video view was added after the button and covers the whole content, so the button has to
    // be raised above it.
    _hangUp->raise();
  } else {
    auto* strip = new Strip(_calls.kind == CallKind::video, content);
    strip->setGeometry(0, 0, size.width(), size.height());
    _name = stripLabel(strip, 14, QFont::Bold);
    // The text starts at 50, 12 px after the icon that spans 16 to 38, and is 260 - 50 - 54 = 156
    // px wide. It ends at 206, just short of the button at 260 - 14 - 34 = 212.
    _name->setGeometry(50, 12, size.width() - 50 - 54, 20);
    _status = stripLabel(strip, 12, QFont::Normal);
    _status->setGeometry(50, 33, size.width() - 50 - 54, 18);
    // The strip covers the content and was created after the button, so the button moves into the
    // strip to lie on top of it.
    _hangUp->setParent(strip);
    _hangUp->move(size.width() - 14 - 34, (size.height() - 34) / 2);
  }
  _frame->setContent(content);
  _frame->show();
}

}  // namespace bw
