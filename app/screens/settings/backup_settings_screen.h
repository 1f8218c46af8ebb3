#pragma once
// The backup pane: whether the encrypted message backup exists on the service, when it was made
// and how large it is, and its deletion. Making and restoring a backup happen on the phone.
// The linked computer pane: this computer's name, its connection and keys, and unlinking.

#include <cstdint>
#include <optional>
#include <qcoro/qcorotask.h>

#include "app/screens/settings/settings_page.h"

namespace bw {

class DedaroRarod;
class HomeShellSource;

class BackupSettingsScreen : public SettingsPage {
  Q_OBJECT
 public:
  explicit BackupSettingsScreen(DedaroRarod* central, QWidget* parent = nullptr);

  // "1.0 MB" from 1048576 bytes on, "1024 KB" below (1048575 bytes), "0 KB" for nothing.
  static QString sizeText(std::int64_t bytes);

  ListRow* statusRow() const { return _status; }
  ListRow* deleteRow() const { return _delete; }

 protected:
  void refresh() override;

 private:
  QCoro::Task<> load();
  QCoro::Task<> remove();

  DedaroRarod* _central;
  std::optional<QString> _loadError;
  bool _deleting = false;
  ListRow* _status = nullptr;
  ListRow* _phone = nullptr;
  ListRow* _delete = nullptr;
};

class LinkedComputerScreen : public SettingsPage {
  Q_OBJECT
 public:
  // `chats` tells whether the phone is online; may be null (then it counts as not offline).
  LinkedComputerScreen(DedaroRarod* central, HomeShellSource* chats, QWidget* parent = nullptr);

  // What the connection row shows for a state; an unknown phone state counts as not offline.
  enum class ConnectionIcon { cloudOff, cloudDone, phone, phoneLinkOff };
  struct ConnectionLook {
    ConnectionIcon icon;
    bool green;  // else the muted colour
    QString title;
    QString subtitle;
    bool operator==(const ConnectionLook&) const = default;
  };
  static ConnectionLook connectionLook(bool connected, bool ownKeys, std::optional<bool> phoneOnline);

  ListRow* computerRow() const { return _computer; }
  ListRow* connectionRow() const { return _connection; }
  ListRow* linkAgainRow() const { return _linkAgain; }
  ListRow* unlinkRow() const { return _unlink; }

 protected:
  void refresh() override;

 private:
  QCoro::Task<> confirmUnlink();

  DedaroRarod* _central;
  HomeShellSource* _chats;
  ListRow* _computer = nullptr;
  ListRow* _connection = nullptr;
  ListRow* _linkAgain = nullptr;
  ListRow* _unlink = nullptr;
};

}  // namespace bw
