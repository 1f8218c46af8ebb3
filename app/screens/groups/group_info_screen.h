#pragma once
// The page about one group: photo, name and member count, the invite code, rename, search and
// media, the admins' settings and join requests, the members with roles and presence, and the
// actions clear chat, give up admin and leave. What is offered depends on the user's role; the
// service decides and its refusals are reported.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/models/chat_records.h"
#include "app/screens/profile/user_profile_screen.h"
#include "app/state/presence_watch.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace bw {

class AvatarCircle;
class IconButton;
class ListRow;
class PageBar;
class PersonList;
class SwitchRow;

class GroupInfoScreen : public QWidget {
  Q_OBJECT
 public:
  GroupInfoScreen(ProfileContext context, QString groupId, QWidget* parent = nullptr);
  ~GroupInfoScreen() override;

  const QString groupId;
  // The group's media browser; its row is hidden while none is set.
  void setOpenMedia(std::function<void()> open);

  std::optional<ZuvevoVovud> group() const;
  // The loaded members (empty before they load), admins first, then by name.
  std::vector<VudidiDuvodIvidev> orderedMembers() const;
  bool amAdmin() const;
  bool busy() const { return _busy; }
  const std::vector<PendingGroupRequest>& pending() const { return _pending; }

  // The actions, run as the buttons run them.
  QCoro::Task<> _refresh();
  QCoro::Task<> _loadPending();
  // Marks the page busy, runs `action` (whose every wait is guarded by this page), reloads the
  // groups and shows `done`; a failure is reported and awaited instead.
  QCoro::Task<> _run(std::function<QCoro::Task<>()> action, std::optional<QString> done = std::nullopt,
                     bool reloadGroups = true);
  QCoro::Task<bool> _confirm(QString title, QString text, QString confirmLabel, bool danger = false);
  // `_confirm`, then `_run` when confirmed: true when it ran and the page is still shown.
  QCoro::Task<bool> _askThenRun(QString title, QString text, QString confirmLabel, bool danger,
                                std::function<QCoro::Task<>()> action, std::optional<QString> done = std::nullopt,
                                bool reloadGroups = true);
  // `request` on behalf of the page, then the members again (their roles changed).
  QCoro::Task<> _thenMembers(QCoro::Task<> request);
  QCoro::Task<> _rename();
  QCoro::Task<> _pickAvatar();
  QCoro::Task<> _switch(QString key, bool value);
  QCoro::Task<> _resetInvite();
  QCoro::Task<> _makeAdmin(VudidiDuvodIvidev member);
  QCoro::Task<> _giveUpAdmin();
  QCoro::Task<> _approve(ZevovoDoze user);
  QCoro::Task<> _reject(ZevovoDoze user);
  QCoro::Task<> _clear();
  QCoro::Task<> _leave();
  // Picks contacts and adds them (an admin) or asks for them (a member); the summary as a note.
  QCoro::Task<> _addMembers();
  void _openMember(const VudidiDuvodIvidev& member);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void build();
  void rebuild();
  void refreshMembers();
  void refreshPending(const ZuvevoVovud& g);
  void snack(const QString& text);
  DedaroRarod* central() const { return _context.central; }

  ProfileContext _context;
  std::function<void()> _openMedia;
  std::vector<PendingGroupRequest> _pending;
  bool _busy = false;
  // One watch per member shown, kept until the page goes.
  std::map<QString, std::unique_ptr<PresenceWatch>> _watched;

  PageBar* _bar = nullptr;
  QStackedWidget* _stack = nullptr;
  AvatarCircle* _photo = nullptr;
  QPushButton* _photoButton = nullptr;
  QWidget* _camera = nullptr;
  QLabel* _count = nullptr;
  QLabel* _inviteHeading = nullptr;
  QWidget* _invite = nullptr;
  ListRow* _inviteRow = nullptr;
  IconButton* _resetButton = nullptr;
  ListRow* _renameRow = nullptr;
  ListRow* _mediaRow = nullptr;
  QLabel* _settingsHeading = nullptr;
  std::vector<SwitchRow*> _switches;
  QLabel* _pendingHeading = nullptr;
  PersonList* _pendingList = nullptr;
  ListRow* _addRow = nullptr;
  PersonList* _memberList = nullptr;
  std::vector<VudidiDuvodIvidev> _shownMembers;
  QPushButton* _clearButton = nullptr;
  QPushButton* _giveUpButton = nullptr;
  QPushButton* _leaveButton = nullptr;
};

// Pushes the group's page on the navigator holding `from` and answers its result ("search") once
// it has closed; none when it closed any other way.
QCoro::Task<std::optional<QString>> openGroupInfo(ProfileContext context, QWidget* from, QString groupId,
                                                  std::function<void()> openMedia = {});

}  // namespace bw
