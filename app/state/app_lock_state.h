#pragma once
// The app lock: when enabled, the app starts covered until the user is verified by the platform.
// Invariants: locked implies enabled; nothing locks the app again during a run.

#include <QObject>
#include <qcoro/qcorotask.h>

namespace bw {

class PreferenceStore;
class UserVerifier;

class AppLockState : public QObject {
  Q_OBJECT
 public:
  // `verifier` must outlive the state; `prefs` defaults to the process-wide store.
  explicit AppLockState(UserVerifier* verifier, PreferenceStore* prefs = nullptr, QObject* parent = nullptr);

  bool enabled() const { return _enabled; }
  bool locked() const { return _locked; }
  // An unlock prompt is open.
  bool prompting() const { return _busy; }

  // Memoised: every call shares the first load. An enabled lock starts locked.
  QCoro::Task<> load();
  // True when the app is (now) unlocked; false while another prompt is open or when refused.
  QCoro::Task<bool> unlock();
  // True when applied; turning on asks the platform first and never locks.
  QCoro::Task<bool> setEnabled(bool on);
  QCoro::Task<bool> isAvailable();
  // Turns the lock off and removes the stored choice, after any running load.
  QCoro::Task<> forget();

  static constexpr const char* kPreference = "app_lock_enabled";

 signals:
  void changed();
  void loadFinished();

 private:
  QCoro::Task<> runLoad();
  QCoro::Task<bool> authenticate(QString reason);

  UserVerifier* _verifier;
  PreferenceStore* _prefs;
  bool _enabled = false;
  bool _locked = false;
  bool _busy = false;
  bool _loadStarted = false;
  bool _loadDone = false;
};

}  // namespace bw
