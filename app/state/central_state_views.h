#pragma once
// The central state seen through the two views the frame and the home shell read of it. Owns
// nothing: the state outlives it.

#include <QObject>
#include <qcoro/qcorotask.h>

#include "app/state/dedaro_rarod.h"
#include "app/state/home_shell_source.h"
#include "app/state/pairing_lifecycle.h"

namespace bw {

class CentralStateViews final : public QObject, public PairingLifecycle, public HomeShellSource {
  Q_OBJECT
 public:
  explicit CentralStateViews(DedaroRarod& state, QObject* parent = nullptr);

  bool started() const override;
  bool unlinkUnconfirmed() const override;
  QMetaObject::Connection connectChanged(QObject* context, std::function<void()> onChange) override;
  QCoro::Task<> start(PairingData pairing) override;
  void setUpdateRequiredHook(std::function<void()> hook) override;

  int totalUnread() const override;
  bool connected() const override;
  std::optional<bool> phoneOnline() const override;
  std::optional<ZevovoDoze> me() const override;
  bool hasGroup(const QString& groupId) const override;
  std::optional<ZevovoDoze> findUser(const QString& userId) const override;
  QMetaObject::Connection connectChatDeleted(QObject* context,
                                             std::function<void(const QString& chatKey)> onDeleted) override;

 private:
  DedaroRarod& _state;
};

}  // namespace bw
