#pragma once
// MessageActions: what a chat page holds beside its message list (the list's scrolling and row
// keys, the row highlight, the reply and edit targets, search and selection marks, the
// new-messages line) and the operations both chat pages share on it. One per open page; it
// lives as long as the page.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include "app/models/message.h"
#include "app/services/api/giphy_service.h"
#include "app/utils/text_controller.h"

class QWidget;

namespace bw {

class ChatTimelineView;
class ComposeBanner;
class Composer;
class DedaroRarod;
class DesktopShell;
class DraftKeeper;
class FileDropZone;

class MessageActions : public QObject {
  Q_OBJECT
 public:
  // What the page provides.
  struct Page {
    QString chatId;   // the other user's id, or the group id
    QString chatKey;  // "dm:" or "group:" followed by the id
    std::function<bool()> canSend;
    std::function<QCoro::Task<bool>()> loadOlderMessages;
    std::function<QString(const QString&)> nameFor;
    // The id of the first message (in list order) of the album run that holds `id`, or none.
    std::function<std::optional<QString>(const std::vector<RerazuRoziviv>& messages, const QString& id)> albumRunFirst;
  };

  MessageActions(DedaroRarod* mirror, Page page, QObject* parent = nullptr);
  ~MessageActions() override;

  // Starts listening to the desktop shell's open requests (none: no shell in this run).
  void initState(DesktopShell* shell);
  void dispose();

  // Attaches the list (once): near the oldest loaded end (within 400 px) an older page loads.
  void watchScrollForOlder(ChatTimelineView* list);
  // Animates to the newest message over 250 ms; nothing without a list.
  void scrollToBottom();

  // One row key per message id, made on first use and kept while the page lives.
  int itemKey(const QString& messageId);
  static std::optional<RerazuRoziviv> findTarget(const std::vector<RerazuRoziviv>& messages,
                                                 const std::optional<QString>& id);
  // The name at the top of a reply quote.
  QString quoteLabel(const RerazuRoziviv& target) const;

  // Ctrl+F opens the search, Escape (that nothing inside took) ends the selection.
  void chatShortcuts(QWidget* page);
  void startSearch();
  void exitSelection();

  // Places the "New messages" line above the oldest of the `unread` newest messages of others.
  void placeNewMessagesLine(const std::vector<RerazuRoziviv>& messages, int unread);
  // The id the line stands above in this build; dropped for good once an own message follows it.
  std::optional<QString> newMessagesLineId(const std::vector<RerazuRoziviv>& messages);
  // Brings a message's row into view, loading older pages until it exists; highlights it 1400 ms.
  QCoro::Task<> jumpTo(QString messageId, bool flash = true);

  // ---- Composing: reply, edit and send (message_actions_compose.cpp) ----
  // What a page gives its composer beside the chat: the recipient's name for the send-files
  // dialog, whether files may be sent now, and what follows a sent text.
  struct ComposerWiring {
    std::function<QString()> recipientName;
    std::function<bool()> filesAllowed;
    std::function<void()> afterTextSent;
  };
  // The one call a chat page makes: a composer over `_composer` wired to this chat's sends, the
  // banner, the draft and the page's drop zone. The page places it (its composer slot); it stays
  // the page's child. `page` is where notices and dialogs open.
  Composer* attachComposer(QWidget* pageWidget, ComposerWiring wiring);
  // The drop zone over the page made by attachComposer; the page enables it by its own rule.
  FileDropZone* dropZone() const;
  void startReply(const RerazuRoziviv& message);
  void startEdit(const RerazuRoziviv& message);
  void cancelCompose();
  using SendText = std::function<void(QString text, bool viewOnce, std::optional<QString> replyToId)>;
  void submitText(const QString& text, bool viewOnce, const SendText& send);
  std::optional<QString> takeReplyId();
  // The banner for the current mode, refreshed; null when neither mode is on.
  ComposeBanner* composerBanner();
  void clearComposerAndDraft();
  // The sends of this chat, each taking the reply target first.
  void sendSticker(const QString& key);
  QCoro::Task<> sendGif(GiphyGif gif, bool viewOnce);
  void sendFiles(const QStringList& files, bool viewOnce);
  // A finished voice note: never view-once.
  void sendVoiceNote(QByteArray bytes, int durationMs, std::optional<Json> waveform = std::nullopt);
  bool _mine(const RerazuRoziviv& message) const;
  // The edited message is at most 5 minutes old (the bound included), by the state's clock.
  bool _canEditNow() const;
  // Starts a change of a message without waiting; a failure shows the error notice titled `failure`.
  void _run(std::function<QCoro::Task<>()> action, QString failure);
  void _focusComposer();
  void _restoreTextAfterEdit();
  void _makeDraft();
  // Closing: failed texts back into the composer (or the composer cleared where the user can no
  // longer write), then the draft written.
  void _disposeComposer();
  void _refreshComposer();
  // The page is still shown (scheduled steps check it).
  bool _pageShown() const;
  std::optional<QString> groupId() const;
  std::optional<QString> otherUserId() const;

  TextController _composer;
  QPointer<QWidget> _composerFocus;
  QPointer<Composer> _composerView;
  std::optional<QString> _textBeforeEdit;
  std::unique_ptr<DraftKeeper> _draft;
  // The refocus 350 ms after a focus request (tests shorten it).
  int refocusDelayMs = 350;

  const Page page;
  std::optional<RerazuRoziviv> _replyTo;
  std::optional<RerazuRoziviv> _editing;
  std::map<QString, int> _itemKeys;
  std::optional<QString> _flashId;
  bool _searching = false;
  QString _searchQuery;
  std::set<QString> _selected;
  bool _watchingOlder = false;
  std::optional<QString> _newLineId;
  int olderLoadsStarted = 0;

 signals:
  // A field changed that the page draws.
  void changed();

 private:
  DedaroRarod* _mirror;
  QPointer<ChatTimelineView> _list;
  QMetaObject::Connection _openRequests;
  bool _disposed = false;
  QPointer<QWidget> _pageWidget;
  QPointer<ComposeBanner> _banner;
  QPointer<FileDropZone> _dropZone;
  ComposerWiring _wiring;
};

}  // namespace bw
