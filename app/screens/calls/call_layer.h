#pragma once
// The layer over the whole app that shows at most one call view: the incoming call card in the
// top right corner, the full view of a running one-to-one call, or its small window. It reads the
// call states and rebuilds whenever either changes. The card and the small window take only the
// clicks on their own frame; the full view covers the app and takes the keyboard, and `onCover`
// tells the owner to take the app out of reach meanwhile. A call that ended with a failure is
// told once, in a note, after its views are gone.

#include <functional>

#include <QPointer>
#include <QWidget>

namespace bw {

class CallState;
class GroupCallState;

class CallLayer : public QWidget {
  Q_OBJECT
 public:
  // The group call's two rules take the layer and show nothing until group call views exist.
  enum class Shown { nothing, groupCall, groupRinging, incomingCard, miniWindow, overlay };

  // `calls` or `groupCalls` may be null (nothing of it is shown). `navigatorContext` gives the
  // widget over which notes are shown, none while there is none.
  CallLayer(CallState* calls, GroupCallState* groupCalls, std::function<QWidget*()> navigatorContext,
            QWidget* parent);

  // Called with true when the full view comes, false when it goes.
  std::function<void(bool covered)> onCover;

  Shown shown() const { return _shown; }
  QWidget* view() const { return _view; }
  bool minimised() const { return _minimised; }

  // Which view the rules give for these states.
  static Shown ruleFor(CallState* calls, GroupCallState* groupCalls, bool minimised);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _rebuild();
  void _show(Shown shown);
  void _placeView();
  void _updateMask();
  void _tellFailure();

  CallState* _calls;
  GroupCallState* _groupCalls;
  std::function<QWidget*()> _navigatorContext;
  bool _minimised = false;
  bool _groupMinimised = false;
  int _lastPhase = 0;
  bool _failurePending = false;
  Shown _shown = Shown::nothing;
  QPointer<QWidget> _view;
  QPointer<QWidget> _focusBefore;
};

}  // namespace bw
