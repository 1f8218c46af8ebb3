#pragma once
// The account pane: the own profile photo, the phone and username, the username dialog, the own
// QR code, and where to delete the account (only from the phone).

#include <optional>

#include <QDialog>
#include <qcoro/qcorotask.h>

#include "app/screens/settings/settings_page.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace bw {

class AvatarCircle;
class DedaroRarod;

class AccountSettingsScreen : public SettingsPage {
  Q_OBJECT
 public:
  explicit AccountSettingsScreen(DedaroRarod* central, QWidget* parent = nullptr);

  // The error of a trimmed username, none when there is none (an empty name has none).
  static std::optional<QString> usernameError(const QString& trimmed);
  // The link the own QR code holds.
  static QString userLink(const QString& userId);

  QAbstractButton* avatarButton() const { return _avatarButton; }
  QAbstractButton* badgeButton() const { return _badge; }
  bool photoBusy() const { return _photoBusy; }
  QString phoneLine() const;
  ListRow* usernameRow() const { return _username; }
  ListRow* qrRow() const { return _qr; }
  ListRow* deleteRow() const { return _delete; }

 protected:
  void refresh() override;

 private:
  QCoro::Task<> editUsername();
  QCoro::Task<> showQr(QString userId);
  QCoro::Task<> pickAvatar();
  QCoro::Task<> removeAvatar();
  QCoro::Task<> openPopup();
  void setPhotoBusy(bool busy);

  DedaroRarod* _central;
  QWidget* _avatarBox = nullptr;
  AvatarCircle* _avatar = nullptr;
  QAbstractButton* _avatarButton = nullptr;
  QAbstractButton* _badge = nullptr;
  QWidget* _avatarProgress = nullptr;
  QLabel* _line = nullptr;
  ListRow* _username = nullptr;
  ListRow* _qr = nullptr;
  ListRow* _delete = nullptr;
  bool _photoBusy = false;
};

// The username dialog: the field, its error line and "Save", enabled only for an acceptable name.
class UsernameDialog : public QDialog {
  Q_OBJECT
 public:
  explicit UsernameDialog(const QString& current, QWidget* parent = nullptr);
  QLineEdit* field() const { return _field; }
  QPushButton* saveButton() const { return _save; }
  QString errorText() const;
  // The trimmed name once saved.
  QString chosen() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void recheck();

  QLineEdit* _field = nullptr;
  QLabel* _error = nullptr;
  QPushButton* _save = nullptr;
};

}  // namespace bw
