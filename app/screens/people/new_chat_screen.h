#pragma once
// NewChatScreen: the one person picker. It lists the contacts kept by the central state, filtered
// as the user types, and looks anyone up by username or phone number. Pushed as an awaited page:
// single choice ends with the picked user, multiple choice (the member picker of the group flows)
// with the users in ticking order; the back arrow or any other way out ends with none.

#include <optional>
#include <set>
#include <vector>

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/models/chat_records.h"

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;

namespace bw {

class CentredNote;
class ContactListModel;
class DedaroRarod;
class IconButton;
class Navigator;
class PersonRow;
class Spinner;

struct NewChatOptions {
  std::optional<QString> title{};  // none: "New chat"
  std::set<QString> excludeIds{};  // left out of the contact list only
  bool multi = false;
  std::optional<QString> actionLabel{};  // the confirm button's first word; none: "Add"
};

class NewChatScreen : public QWidget {
  Q_OBJECT
 public:
  enum class Body { spinner, message, list, empty };

  // The state must outlive the screen. Starts loading the contacts at once.
  NewChatScreen(DedaroRarod& state, NewChatOptions options = {}, QWidget* parent = nullptr);

  // Pushes a screen on `navigator` and yields what it ends with. `owner` is who asks: its end takes
  // the screen off too.
  static QCoro::Task<std::optional<ZevovoDoze>> pickOne(Navigator* navigator, DedaroRarod& state,
                                                        NewChatOptions options = {}, QPointer<QObject> owner = {});
  static QCoro::Task<std::optional<std::vector<ZevovoDoze>>> pickMany(Navigator* navigator, DedaroRarod& state,
                                                                      NewChatOptions options,
                                                                      QPointer<QObject> owner = {});

  // Looks the query up (Enter or the arrow); a blank query does nothing. Never refused while
  // another lookup runs; only the newest one sets the row, the error or the ring.
  void lookup();
  // Single choice ends the screen with `user`; multiple choice ticks or unticks it.
  void pick(const ZevovoDoze& user);
  // Ends a multiple choice with the ticked users (the confirm button).
  void confirm();
  // Leaves without a result (the back arrow, Esc).
  void back();
  QCoro::Task<> loadContacts();

  // For tests and screenshots.
  QLineEdit* queryField() const { return _query; }
  bool looking() const { return _looking; }
  const std::optional<QString>& lookupError() const { return _lookupError; }
  const std::optional<ZevovoDoze>& found() const { return _found; }
  PersonRow* foundRow() const { return _foundRow; }
  std::vector<ZevovoDoze> selected() const;
  Body body() const;
  QString bodyText() const;
  QListView* contactView() const { return _list; }
  ContactListModel& contactModel() const { return *_model; }
  QPushButton* confirmButton() const { return _confirm; }
  QString title() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  QCoro::Task<> runLookup(QString query);
  void refresh();
  void refreshBody();
  void retranslate();

  DedaroRarod& _state;
  NewChatOptions _options;
  bool _looking = false;
  std::optional<QString> _lookupError;
  std::optional<ZevovoDoze> _found;
  // Ticked users in ticking order.
  std::vector<ZevovoDoze> _selected;
  std::optional<std::vector<ContactEntry>> _contacts;
  std::optional<QString> _contactsError;
  int _lookupTicket = 0;
  // Bumped at each new contact list; the model is refilled only then, not at every keystroke.
  int _contactsVersion = 0;
  int _modelVersion = -1;

  QLabel* _title = nullptr;
  IconButton* _back = nullptr;
  QLineEdit* _query = nullptr;
  QStackedWidget* _fieldEnd = nullptr;
  IconButton* _find = nullptr;
  Spinner* _ring = nullptr;
  QLabel* _error = nullptr;
  PersonRow* _foundRow = nullptr;
  QLabel* _heading = nullptr;
  QStackedWidget* _body = nullptr;
  Spinner* _spinner = nullptr;
  QWidget* _messageBox = nullptr;
  QLabel* _message = nullptr;
  QPushButton* _tryAgain = nullptr;
  QListView* _list = nullptr;
  ContactListModel* _model = nullptr;
  QLabel* _empty = nullptr;
  QPushButton* _confirm = nullptr;
};

}  // namespace bw
