#pragma once
// CreateGroupScreen: names a new group, then, on the same screen, shows what brings people in (the
// invite code with its QR code, adding from the contacts, the invite message). Pushed as an
// awaited page: "Done" ends it with the new group's id, the back arrow with none (the group exists
// all the same).

#include <optional>

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/models/chat_records.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace bw {

class DedaroRarod;
class IconButton;
class Navigator;
class PageBar;

class CreateGroupScreen : public QWidget {
  Q_OBJECT
 public:
  // The state must outlive the screen.
  explicit CreateGroupScreen(DedaroRarod& state, QWidget* parent = nullptr);

  // Pushes a screen on `navigator` and yields the id "Done" ends it with; `owner` is who asks.
  static QCoro::Task<std::optional<QString>> run(Navigator* navigator, DedaroRarod& state,
                                                 QPointer<QObject> owner = {});

  // Creates the group from the trimmed name; a blank name, or a request already running, does
  // nothing (Enter in the field and "Create" alike).
  QCoro::Task<> create();
  // The invite panel's actions.
  void copyCode();
  void showQr();
  void copyMessage();
  QCoro::Task<> addFromContacts();
  void done();

  // For tests and screenshots.
  QString title() const;
  QLineEdit* nameField() const { return _name; }
  QPushButton* createButton() const { return _create; }
  bool busy() const { return _busy; }
  const std::optional<QString>& error() const { return _error; }
  QLabel* errorLabel() const { return _errorLabel; }
  const std::optional<ZuvevoVovud>& created() const { return _created; }
  QString shownCode() const;
  QWidget* invitePanel() const { return _panel; }

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void refresh();
  void retranslate();
  QString code() const;

  DedaroRarod& _state;
  std::optional<QString> _error;
  bool _busy = false;
  std::optional<ZuvevoVovud> _created;

  PageBar* _bar = nullptr;
  QLabel* _nameLabel = nullptr;
  QLineEdit* _name = nullptr;
  QLabel* _errorLabel = nullptr;
  QPushButton* _create = nullptr;
  QLabel* _hint = nullptr;
  QWidget* _panel = nullptr;
  QLabel* _inviteHeading = nullptr;
  QLabel* _inviteNote = nullptr;
  QLabel* _code = nullptr;
  IconButton* _copyCode = nullptr;
  IconButton* _qr = nullptr;
  QPushButton* _addPeople = nullptr;
  QPushButton* _copyMessage = nullptr;
  QPushButton* _done = nullptr;
};

}  // namespace bw
