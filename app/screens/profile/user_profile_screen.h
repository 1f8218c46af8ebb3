#pragma once
// The page about one other person: picture, name, handle, phone number and live presence, and
// what concerns them: write, call, the safety number, search the chat or browse its media, remove
// them from a group, block or unblock them. Opened from their chat page, from a sender in a group
// chat, and from a member row of a group's info.

#include <functional>
#include <optional>

#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/models/call_kind.h"
#include "app/models/chat_records.h"
#include "app/state/presence_watch.h"

class QLabel;
class QVBoxLayout;

namespace bw {

class AvatarCircle;
class ConversationDetailScreen;
class DedaroRarod;
class DesktopShell;
class PageBar;
class ProfileActionButton;

// What the profile pages need of the app. `central` must outlive every page made with it.
struct ProfileContext {
  DedaroRarod* central = nullptr;
  DesktopShell* shell = nullptr;
  // Places a one-to-one call from the view `context` and reports a refusal there; none while no
  // call layer runs, and then the page shows no call buttons.
  std::function<QCoro::Task<>(QWidget* context, ZevovoDoze user, CallKind kind)> startCall;
};

class UserProfileScreen : public QWidget {
  Q_OBJECT
 public:
  // `onRemove` removes the person from a group (its failure reaches the page); `onOpenMedia` opens
  // the chat's media browser, offered only with `fromChat`.
  UserProfileScreen(ProfileContext context, ZevovoDoze user, bool fromChat = false,
                    std::function<QCoro::Task<>()> onRemove = {}, std::function<void()> onOpenMedia = {},
                    QWidget* parent = nullptr);

  const ZevovoDoze user;
  const bool fromChat;
  const std::function<QCoro::Task<>()> onRemove;
  const std::function<void()> onOpenMedia;

  // Given "search" when the user chose "Search in chat", just before the page closes.
  std::function<void(const QString& result)> onResult;

  bool isBlocked() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void rebuild();
  QCoro::Task<> _toggleBlock();
  QCoro::Task<> _remove();
  void openMessage();
  void openSafetyNumber();
  ZevovoDoze current() const;

  ProfileContext _context;
  PresenceWatch _watch;
  bool _busy = false;

  PageBar* _bar = nullptr;
  AvatarCircle* _avatar = nullptr;
  QLabel* _name = nullptr;
  QLabel* _username = nullptr;
  QLabel* _phone = nullptr;
  QLabel* _presence = nullptr;
  QLabel* _note = nullptr;
  QWidget* _actions = nullptr;
  ProfileActionButton* _message = nullptr;
  QWidget* _calls = nullptr;
  ProfileActionButton* _call = nullptr;
  ProfileActionButton* _video = nullptr;
  ProfileActionButton* _safety = nullptr;
  ProfileActionButton* _search = nullptr;
  ProfileActionButton* _media = nullptr;
  ProfileActionButton* _removeButton = nullptr;
  ProfileActionButton* _block = nullptr;
};

// Opens the profile of the person of `chat` over it, from that chat: "Search in chat" starts the
// chat's search when the profile has closed.
void openProfileFromChat(const ProfileContext& context, ConversationDetailScreen* chat);
// Opens `user`'s profile over `from` (a group chat page): no search, no media, no removal.
void openProfileOver(const ProfileContext& context, QWidget* from, const ZevovoDoze& user);

}  // namespace bw
