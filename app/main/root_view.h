#pragma once
// The navigator's first page: it restores the saved pairing and shows a spinner, the pairing
// screen or the home shell; it runs the update check at start and on the first "Update required";
// when the pairing is forgotten it closes every page above itself and turns the app lock off.

#include <functional>
#include <optional>

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/screens/pairing/pairing_services.h"
#include "app/services/pairing/pairing_store.h"
#include "app/services/update/update_check.h"
#include "app/state/app_context.h"

class QStackedLayout;

namespace bw {

class Navigator;

struct RootServices {
  std::function<QCoro::Task<std::optional<PairingData>>()> loadPairing;
  std::function<QCoro::Task<std::optional<AvailableUpdate>>()> checkForUpdate;
  std::function<QCoro::Task<>(QPointer<Navigator>, AvailableUpdate)> showUpdateDialog;
  PairingScreenServices pairingScreen;

  // The pairing file, the build's update checker, the update dialogs and the pairing service.
  static RootServices real();
};

class RootView : public QWidget {
  Q_OBJECT
 public:
  enum class Shown { loading, pairing, home };

  // `navigator` is the app's navigator whose first page this view is.
  RootView(const AppContext& context, Navigator* navigator, RootServices services, QWidget* parent = nullptr);

  Shown shown() const { return _shown; }
  int updateChecks() const { return _updateChecks; }

 signals:
  void shownChanged(Shown shown);

 private:
  QCoro::Task<> restore();
  QCoro::Task<> checkUpdate();
  void build();
  void showPage(Shown shown);

  AppContext _context;
  QPointer<Navigator> _navigator;
  RootServices _services;
  bool _loading = true;
  bool _wasStarted = false;
  bool _updateHookRan = false;
  int _updateChecks = 0;
  Shown _shown = Shown::loading;
  QStackedLayout* _stack = nullptr;
  QWidget* _page = nullptr;
};

}  // namespace bw
