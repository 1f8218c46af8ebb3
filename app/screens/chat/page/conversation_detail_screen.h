#pragma once
// The one-to-one chat page: a header with the other person, the reversed message list with its
// call records, paging as the user scrolls up, the error view with "Try again", and the slot of
// the composer, shown once the page knows whether the user may write here.

#include <functional>
#include <vector>

#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/models/chat_records.h"
#include "app/models/chat_background.h"
#include "app/screens/chat/page/chat_page_frame.h"
#include "app/screens/chat/page/message_rows.h"
#include "app/state/call_states.h"
#include "app/state/presence_watch.h"

namespace bw {

class DedaroRarod;
class DesktopShell;

class ConversationDetailScreen : public ChatPage {
  Q_OBJECT
 public:
  // `onClose` closes the chat pane; without it "Close" pops the page's route off its navigator
  // (nothing when it is the only one).
  ConversationDetailScreen(DedaroRarod* mirror, ZevovoDoze user, std::function<void()> onClose = {},
                           DesktopShell* shell = nullptr, QWidget* parent = nullptr);
  ~ConversationDetailScreen() override;

  const ZevovoDoze user;
  bool canSend() const;
  QString nameFor(const QString& userId) const;
  bool blockedEitherWay() const;

  // Opens the person's profile from the title and "Contact info"; without one both are inert and
  // "Contact info" is hidden. Set by whoever links the profile pages (the chat library does not).
  void setOpenProfile(std::function<void()> open);
  // Places a call to this person from the header's voice and video buttons; without one both are
  // hidden. Set by whoever links the call views.
  using StartCall = std::function<QCoro::Task<>(QWidget* context, ZevovoDoze user, CallKind kind)>;
  void setStartCall(StartCall start);
  // Opens this chat's media browser (from the menu and the profile); none: both are inert.
  std::function<void()> openMedia;

  bool _blockedByThem = false;
  bool _messageableKnown = false;

  QCoro::Task<> _checkMessageable();

  // This chat's background, stored on this computer under the other user's id.
  std::optional<ChatBackground> _chatBackground;
  QCoro::Task<> _loadBackground();
  // The background picker over `_chatBackground`; the background is read again after it.
  std::function<QCoro::Task<>(std::optional<ChatBackground> current)> openBackgroundPicker;
  QCoro::Task<> _openBackgroundPicker();

 private:
  void rebuild() override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  MessageBubble bubbleFor(const RerazuRoziviv& message, const std::vector<RerazuRoziviv>& messages);
  ZevovoDoze current() const;

  // The header's subtitle shows this person's presence.
  PresenceWatch _presence;
  std::function<void()> _openProfile;
  StartCall _startCall;
  QWidget* _info = nullptr;
};

}  // namespace bw
