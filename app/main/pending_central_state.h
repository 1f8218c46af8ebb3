#pragma once
// Stands for the central state until it is wired in: never started, so the root view shows the
// pairing screen, and the home shell reads an empty world.

#include "app/state/home_shell_source.h"
#include "app/state/pairing_lifecycle.h"
#include "app/utils/errors.h"

namespace bw {

class PendingCentralState final : public QObject, public PairingLifecycle, public HomeShellSource {
  Q_OBJECT
 public:
  bool started() const override { return false; }
  QMetaObject::Connection connectChanged(QObject* context, std::function<void()> onChange) override {
    return connect(this, &PendingCentralState::changed, context, std::move(onChange));
  }
  QCoro::Task<> start(PairingData) override { throw StateError("Link this computer again"); co_return; }
  void setUpdateRequiredHook(std::function<void()>) override {}

  int totalUnread() const override { return 0; }
  bool connected() const override { return false; }
  std::optional<bool> phoneOnline() const override { return std::nullopt; }
  std::optional<ZevovoDoze> me() const override { return std::nullopt; }
  bool hasGroup(const QString&) const override { return false; }
  std::optional<ZevovoDoze> findUser(const QString&) const override { return std::nullopt; }
  QMetaObject::Connection connectChatDeleted(QObject* context, std::function<void(const QString&)> onDeleted) override {
    return connect(this, &PendingCentralState::chatDeleted, context, std::move(onDeleted));
  }

 signals:
  void changed();
  void chatDeleted(const QString& key);
};

}  // namespace bw
