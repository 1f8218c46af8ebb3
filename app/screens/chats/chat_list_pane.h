#pragma once
// ChatListPane: all the user's chats, direct chats and groups in one list, newest first, with the
// app bar (select, refresh, new chat), selection mode for deleting several chats, and the banner
// while the app works offline. It reads the central state and rebuilds on each of its changes;
// rebuilding keeps the ticked chats and the scroll position.

#include <functional>
#include <optional>

#include <QPointer>
#include <QSet>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/models/chat_list_row.h"
#include "app/screens/home/chat_target.h"

class QListView;
class QStackedWidget;

namespace bw {

class ChatListBar;
class ChatListDelegate;
class ChatListModel;
class CentredNote;
class DedaroRarod;
class IconButton;
class OfflineBanner;
class Spinner;

class ChatListPane;

// What the pane calls beyond the state's own fields. Empty hooks do nothing, except that a missing
// `deleteChat` fails each deletion with "Link this computer again".
struct ChatListHooks {
  // Deletes one chat on the phone and here, announcing its key on the state's chatDeleted.
  std::function<QCoro::Task<>(RadizoVaroZovaRozez)> deleteChat{};
  // Whether the own phone answers: false is offline, none unknown.
  std::function<std::optional<bool>()> phoneOnline{};
  // The chat's menu at a global position (right click outside selection mode).
  std::function<void(const RadizoVaroZovaRozez&, const QPoint&)> showMenu{};
  // The new chat sheet; the pane passes itself so the sheet can open what it makes.
  std::function<void(ChatListPane&)> openSheet{};
};

class ChatListPane : public QWidget {
  Q_OBJECT
 public:
  enum class Body { spinner, empty, list };

  // The state must outlive the pane.
  ChatListPane(DedaroRarod& state, ChatListHooks hooks, QWidget* parent = nullptr);
  ~ChatListPane() override;

  // The ChatTarget key of the chat open in the shell; none when no chat is open.
  void setSelectedKey(std::optional<QString> key);
  const std::optional<QString>& selectedKey() const { return _selectedKey; }
  void setOnOpen(std::function<void(const ChatTarget&)> onOpen) { _onOpen = std::move(onOpen); }
  // Hands a chat to the shell to open; the new chat sheet uses it too.
  void onOpen(const ChatTarget& target);

  bool selectMode() const { return _selectMode; }
  const QSet<QString>& selected() const { return _selected; }
  void toggleSelectMode();
  // Ticks or unticks one chat by its key.
  void toggle(const QString& chatKey);
  void selectAll();
  void deselectAll();
  // Every chat of the list is ticked (and the list is not empty).
  bool allSelected() const;

  // Reloads conversations and groups side by side; a failed load keeps what is shown.
  QCoro::Task<> refresh();
  // Asks, then deletes the ticked chats of the list one after the other; reports the last failure.
  QCoro::Task<> deleteSelected();

  QString title() const;
  Body body() const;
  bool bannerShown() const;
  QString bannerText() const;
  ChatListModel& model() const { return *_model; }
  DedaroRarod& state() const { return _state; }
  QListView* view() const { return _view; }
  // A click on a row, as the list gets it.
  void tapRow(int row);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void rebuild();
  void refreshBar();
  void refreshBanner();
  void refreshBody();
  void repaintRows();
  void styleScrollBar();

  DedaroRarod& _state;
  ChatListHooks _hooks;
  std::function<void(const ChatTarget&)> _onOpen;
  std::optional<QString> _selectedKey;
  bool _selectMode = false;
  QSet<QString> _selected;

  ChatListBar* _bar = nullptr;
  IconButton* _close = nullptr;
  IconButton* _selectChats = nullptr;
  IconButton* _refresh = nullptr;
  IconButton* _newChat = nullptr;
  IconButton* _selectAll = nullptr;
  IconButton* _delete = nullptr;
  OfflineBanner* _banner = nullptr;
  QStackedWidget* _body = nullptr;
  Spinner* _spinner = nullptr;
  CentredNote* _empty = nullptr;
  QListView* _view = nullptr;
  ChatListModel* _model = nullptr;
  ChatListDelegate* _delegate = nullptr;
};

}  // namespace bw
