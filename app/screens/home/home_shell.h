#pragma once
// The window's content once the computer is paired: the navigation rail and the chosen section.
// From 820 px wide the list stands in a 360 px column beside the open chat; narrower, an opened
// chat is pushed as a page over the whole window.

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/screens/home/chat_target.h"
#include "app/screens/profile/user_profile_screen.h"
#include "app/screens/settings/about_screen.h"
#include "app/state/app_context.h"

class QHBoxLayout;
class QStackedWidget;
class QVBoxLayout;

namespace bw {

class AvatarCircle;
class ChatListPane;
class Navigator;
class RailItem;

class HomeShell : public QWidget {
  Q_OBJECT
 public:
  enum class Section { chats, calls, account, appearance, privacy, backup, linked, about };

  // `window` is the app's navigator (narrow layouts push chats there); both must outlive the shell.
  HomeShell(const AppContext& context, Navigator* window, QWidget* parent = nullptr);

  Section section() const { return _section; }
  void setSection(Section section);
  // The key of the open chat (group targets whose group is gone count as none).
  std::optional<QString> effectiveKey() const;
  bool narrow() const { return width() < kWideFrom; }
  bool railExpanded() const { return _railExpanded; }
  QString chatsBadgeText() const;
  RailItem* railItem(Section section) const;
  RailItem* brandItem() const { return _brand; }
  RailItem* profileItem() const { return _profile; }
  // The rail's widening and narrowing; tests step it by hand.
  QVariantAnimation& railAnimation() { return _railAnimation; }
  int railWidth() const;

  // The about pane's addresses and update check; tests give their own.
  std::function<AboutServices()> aboutServices = [] { return AboutServices::real(); };

  void openChat(const ChatTarget& target, bool keepSection = false);
  void closeChat();
  void toggleRail();

  static constexpr int kWideFrom = 820;
  static constexpr int kListWidth = 360;
  static constexpr int kRailExpanded = 220;
  static constexpr int kRailCollapsed = 64;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent* event) override;

 private:
  void refresh();
  void rebuildContent();
  void onNotificationClick(const QString& payload);
  void onChatDeleted(const QString& chatKey);
  void applyRailWidth(int width);
  QWidget* chatPage(const ChatTarget& target);
  ProfileContext profileContext() const;
  QWidget* sectionPage(Section section);
  QWidget* chatList();
  // The new chat sheet over the window; what it chooses or makes opens through the list.
  void openNewChatSheet(QPointer<ChatListPane> pane);

  AppContext _context;
  QPointer<Navigator> _window;
  Section _section = Section::chats;
  bool _railExpanded = false;
  std::optional<ChatTarget> _target;
  bool _lastNarrow = false;
  bool _built = false;

  QWidget* _rail = nullptr;
  QVBoxLayout* _railLayout = nullptr;
  RailItem* _brand = nullptr;
  QList<RailItem*> _sections;
  RailItem* _profile = nullptr;
  AvatarCircle* _profileAvatar = nullptr;
  QWidget* _content = nullptr;
  QHBoxLayout* _contentLayout = nullptr;
  QVariantAnimation _railAnimation;
  std::optional<QString> _shownKey;
  QWidget* _pane = nullptr;
  // The list column, kept while the section and the layout stay (opening a chat keeps its state).
  QPointer<QWidget> _list;
  Section _listSection = Section::chats;
  bool _listNarrow = false;
};

}  // namespace bw
