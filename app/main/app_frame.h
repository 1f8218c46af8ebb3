#pragma once
// The window's whole content: the navigator with the root view as its first page, the lock cover
// over it while the app lock is locked, and the call layer above both. It applies the theme and
// the language whenever the appearance changes.

#include <QPointer>
#include <QWidget>

#include "app/main/root_view.h"
#include "app/screens/calls/call_layer.h"
#include "app/screens/lock/app_lock_screen.h"
#include "app/state/app_context.h"

namespace bw {


class Navigator;
class ThemeController;

class AppFrame : public QWidget {
  Q_OBJECT
 public:
  AppFrame(const AppContext& context, RootServices services, QWidget* parent = nullptr);

  Navigator* navigator() const { return _navigator; }
  RootView* rootView() const { return _root; }
  AppLockScreen* lockScreen() const { return _lockScreen; }
  // Where the call views go; it lies above the lock cover.
  CallLayer* callLayer() const { return _callLayer; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void onLockChanged();
  void onAppearanceChanged();
  void _applyCovers();

  AppContext _context;
  Navigator* _navigator = nullptr;
  RootView* _root = nullptr;
  QPointer<AppLockScreen> _lockScreen;
  CallLayer* _callLayer = nullptr;
  bool _callCovers = false;
  QString _localeName;
};

}  // namespace bw
