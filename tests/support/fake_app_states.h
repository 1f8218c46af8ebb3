#pragma once
// Fakes of the central state, the platform verifier, the notifier and the taskbar badge, for the
// tests of the frame, the shells and the lock.

#include <QFile>
#include <QObject>
#include <QStringList>
#include <qcoro/qcorosignal.h>

#include "app/services/prefs/preference_store.h"
#include "app/state/home_shell_source.h"
#include "app/state/pairing_lifecycle.h"
#include "app/utils/life_guard.h"
#include "platform/notifications/desktop_notifier.h"
#include "platform/taskbar/taskbar_badge.h"
#include "platform/user_verification/user_verifier.h"
#include "tests/support/qt_test.h"

namespace bw::test {

// A preference store of its own in an empty file, so tests do not see each other's values.
inline std::unique_ptr<PreferenceStore> freshPreferences() {
  static int next = 0;
  const QString path = testRoot() + QStringLiteral("/prefs_%1.json").arg(++next);
  QFile::remove(path);
  return std::make_unique<PreferenceStore>(path);
}

// A signal the test fires by hand; coroutines await `opened`.
class Gate final : public QObject {
  Q_OBJECT
 public:
  void open() { emit opened(); }
 signals:
  void opened();
};

// The central state as the root view and the home shell see it. `start` waits until the test
// calls finishStart or failStart.
class FakeCentralState final : public QObject, public PairingLifecycle, public HomeShellSource {
  Q_OBJECT
 public:
  bool isStarted = false;
  int starts = 0;
  std::function<void()> updateHook;
  int unread = 0;
  bool isConnected = true;
  std::optional<bool> phone = true;
  std::optional<ZevovoDoze> self;
  QStringList groups;
  QList<ZevovoDoze> users;

  bool started() const override { return isStarted; }
  QMetaObject::Connection connectChanged(QObject* context, std::function<void()> onChange) override {
    return connect(this, &FakeCentralState::changed, context, std::move(onChange));
  }
  QCoro::Task<> start(PairingData) override {
    ++starts;
    // A start the test leaves unanswered ends with the fake, as a real start ends.
    auto finished = guardedSignal(this, this, &FakeCentralState::startFinished);
    const std::optional<bool> ok = co_await std::move(finished);
    if (!ok || !*ok) throw std::runtime_error("start failed");
  }
  void setUpdateRequiredHook(std::function<void()> hook) override { updateHook = std::move(hook); }

  int totalUnread() const override { return unread; }
  bool connected() const override { return isConnected; }
  std::optional<bool> phoneOnline() const override { return phone; }
  std::optional<ZevovoDoze> me() const override { return self; }
  bool hasGroup(const QString& id) const override { return groups.contains(id); }
  std::optional<ZevovoDoze> findUser(const QString& id) const override {
    for (const ZevovoDoze& user : users) {
      if (user.id() == id) return user;
    }
    return std::nullopt;
  }
  QMetaObject::Connection connectChatDeleted(QObject* context, std::function<void(const QString&)> onDeleted) override {
    return connect(this, &FakeCentralState::chatDeleted, context, std::move(onDeleted));
  }

  void setStarted(bool on) {
    isStarted = on;
    emit changed();
  }
  void finishStart() { emit startFinished(true); }
  void failStart() { emit startFinished(false); }

  static ZevovoDoze user(const QString& id, const QString& username) {
    ZevovoDoze::Fields f;
    f.id = id;
    f.username = username;
    return ZevovoDoze(f);
  }

 signals:
  void changed();
  void chatDeleted(const QString& key);
  void startFinished(bool ok);
};

// A verifier whose prompts the test answers one by one with `answer`.
class FakeVerifier final : public QObject, public UserVerifier {
  Q_OBJECT
 public:
  int prompts = 0;
  QStringList reasons;
  bool available = true;
  bool throwOnPrompt = false;

  QCoro::Task<bool> isAvailable() override { co_return available; }
  QCoro::Task<bool> authenticate(QString reason) override {
    ++prompts;
    reasons.append(reason);
    if (throwOnPrompt) throw std::runtime_error("no agent");
    auto answered = guardedSignal(this, this, &FakeVerifier::answered);
    const std::optional<bool> ok = co_await std::move(answered);
    co_return ok.value_or(false);
  }
  void answer(bool ok) { emit answered(ok); }

 signals:
  void answered(bool ok);
};

struct ShownNotification {
  QString title;
  QString body;
  DesktopNotifier::Click click;
};

// What a notifier was told of the tray: its icon file, and each tray icon handed over (null: taken back).
struct NotifierTray {
  QString iconFile;
  QList<QSystemTrayIcon*> shared;
};

class FakeNotifier final : public DesktopNotifier {
 public:
  explicit FakeNotifier(QList<ShownNotification>* shown, bool failSetUp = false, NotifierTray* tray = nullptr)
      : _shown(shown), _fail(failSetUp), _tray(tray) {}
  void setIconFile(const QString& path) override {
    if (_tray) _tray->iconFile = path;
  }
  void shareTrayIcon(QSystemTrayIcon* icon) override {
    if (_tray) _tray->shared.append(icon);
  }
  QCoro::Task<> setUp(QString) override {
    if (_fail) throw std::runtime_error("no service");
    co_return;
  }
  QCoro::Task<> show(QString title, QString body, QString, Click onClick) override {
    _shown->append({title, body, std::move(onClick)});
    co_return;
  }

 private:
  QList<ShownNotification>* _shown;
  bool _fail;
  NotifierTray* _tray;
};

struct BadgeCall {
  int count;  // 0: cleared
  QString icon;
  QString description;
};

class FakeBadge final : public TaskbarBadge {
 public:
  explicit FakeBadge(QList<BadgeCall>* calls) : _calls(calls) {}
  bool set(int count, const QString& iconPath, const QString& description) override {
    _calls->append({count, iconPath, description});
    return true;
  }
  bool clear() override {
    _calls->append({0, QString(), QString()});
    return true;
  }

 private:
  QList<BadgeCall>* _calls;
};

}  // namespace bw::test
