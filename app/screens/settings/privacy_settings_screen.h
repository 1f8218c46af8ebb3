#pragma once
// The privacy pane: the four profile settings the service keeps, read receipts, the app lock, and
// the way to the blocked users page. Every switch shows its owner's stored value and moves only
// when a change has been stored.

#include <optional>
#include <vector>
#include <qcoro/qcorotask.h>

#include "app/models/chat_records.h"
#include "app/screens/settings/settings_page.h"

namespace bw {

class AppLockState;
class DedaroRarod;

class PrivacySettingsScreen : public SettingsPage {
  Q_OBJECT
 public:
  PrivacySettingsScreen(DedaroRarod* central, AppLockState* appLock, QWidget* parent = nullptr);

  enum class Setting { discoverable, readReceipts, lastSeen, profilePhoto, restrictCalls, appLock };
  SwitchRow* switchRow(Setting setting) const;
  ListRow* blockedRow() const { return _blocked; }

 protected:
  void refresh() override;

 private:
  void toggleProfile(Setting setting, bool wanted);
  QCoro::Task<> run(std::function<QCoro::Task<>()> action);
  QCoro::Task<> setAppLock(bool on);
  QCoro::Task<> notice(QString title, QString message);

  DedaroRarod* _central;
  AppLockState* _appLock;
  std::vector<SwitchRow*> _switches;
  ListRow* _blocked = nullptr;
};

// The users this account has blocked, each with "Unblock". Shows the cached list at once and the
// loaded one when it arrives.
class BlockedUsersScreen : public SettingsPage {
  Q_OBJECT
 public:
  explicit BlockedUsersScreen(DedaroRarod* central, QWidget* parent = nullptr);

  const std::optional<std::vector<ZevovoDoze>>& users() const { return _users; }
  // The "Unblock" button of a user's row; null when the user is not listed.
  QAbstractButton* unblockButton(const QString& userId) const;

 protected:
  void refresh() override;

 private:
  QCoro::Task<> load();
  QCoro::Task<> unblock(ZevovoDoze user);

  DedaroRarod* _central;
  std::optional<std::vector<ZevovoDoze>> _users;
  std::optional<QString> _loadError;
  QWidget* _rows = nullptr;
};

}  // namespace bw
