#pragma once
// MessageActions: what a chat page holds beside its message list (the list's scrolling and row
// keys, the row highlight, the reply and edit targets, search and selection marks, the
// new-messages line) and the operations both chat pages share on it. One per open page; it
// lives as long as the page.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include "app/models/json.h"
#include "app/models/message.h"
#include "app/services/api/giphy_service.h"
#include "app/utils/text_controller.h"

class QWidget;

namespace bw {

class ChatTimelineView;
class ComposeBanner;
struct RecordedVoice;
class Composer;
class DedaroRarod;
class DesktopShell;
class DraftKeeper;
class FileDropZone;
class VoiceRecorder;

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
    // The user may delete others' messages for everyone (group moderators); none on one-to-one pages.
    std::function<bool()> canModerate;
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

  // Ctrl+F opens the search, Escape (that nothing inside took) ends the selection. `page` is
  // also the view the menu and dialogs open over; once it is gone their answers are dropped.
  // "Delete for everyone" applies to a settled message that is the user's own or, on a group page
  // whose user moderates the group, any group message.
  bool canDeleteForEveryone(const RerazuRoziviv& message) const;

  // Ctrl+F opens the search, Escape (that nothing inside took) ends the selection.
  void chatShortcuts(QWidget* page);
  void startSearch();
  void exitSelection();

  // ---- In-chat search (message_actions_search.cpp) ----
  // Closes the search, forgets the query and gives the composer the focus.
  void stopSearch();
  // Each edit of the field: the text without its surrounding white space is the query.
  void setSearchText(const QString& text);
  // The search is open and its query is not empty: the list shows the matches only.
  bool searchActive() const { return _searching && !_searchQuery.isEmpty(); }
  // Text messages whose text holds the query, ignoring case; never media, deleted or undecryptable ones.
  bool matchesSearch(const RerazuRoziviv& message) const;
  // A click on a result: the search closes, then after a frame the list jumps to the message.
  void openSearchResult(const QString& messageId);
  // Loads the chat's whole older history page by page while the search is open.
  QCoro::Task<> _loadAllForSearch();
  // The field for the page's header while the search is open (made on first use, owned by `parent`).
  QWidget* searchField(QWidget* parent);
  // The wait after a failed older-page load of the search (tests shorten it).
  std::chrono::milliseconds searchRetryDelay{300};
  bool _loadingAllForSearch = false;
  int searchLoadRuns = 0;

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
  void sendVoiceNote(const RecordedVoice& voice);
  // Makes the composer's recorder when a recording first starts; the platform's recorder when
  // empty (tests give their own).
  std::function<VoiceRecorder*(QWidget* owner)> makeRecorder;
  // The composer's recorder with its bar above the input, made on first use; none without a composer.
  VoiceRecorder* _voiceRecorder();
  QPointer<VoiceRecorder> _recorder;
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
  // ---- The message menu and reactions (message_actions_menu.cpp) ----
  // Opens the menu of a message at a point of the window and carries out the chosen entry;
  // nothing for a system line.
  QCoro::Task<> showMessageMenu(RerazuRoziviv message, QPoint windowPos);
  // The reactions dialog; a click on the own row removes the own reaction.
  QCoro::Task<> showReactionDetails(RerazuRoziviv message);
  // Sets (or with none removes) the own reaction through `_run`; returns at once.
  void _react(const RerazuRoziviv& message, std::optional<QString> emoji);
  // The more-emoji picker through `pickEmojiDialog`; none when dismissed or without one.
  QCoro::Task<std::optional<QString>> _pickEmoji();
  bool _mine(const RerazuRoziviv& message) const;
  // An edit is under way and its message is at most 5 minutes old.
  bool _canEditNow() const;
  // Starts a store call and returns at once; a failure is shown in the error notice titled
  // `failureText` while the page is still shown.
  void _run(std::function<QCoro::Task<>()> action, QString failureText);
  // What that notice says for an error's text: the phone hint, or the text without one leading
  // "Bad state: " or "Exception: ".
  static QString runFailureMessage(const QString& errorText);

  // ---- Delete, report and read-by (message_actions_menu.cpp) ----
  QCoro::Task<> _confirmDelete(RerazuRoziviv message, bool unsent);
  QCoro::Task<> _report(RerazuRoziviv message);
  QCoro::Task<> _showReadBy(RerazuRoziviv message);

  // ---- Selection and the pinned bar (message_actions_selection.cpp) ----
  bool selectionMode() const { return !_selected.empty(); }
  // One unit (a message or an album run): any selected unselects all, else all are selected.
  void toggleSelected(const QStringList& ids);
  QString selectionTitle() const;
  // Asks, then deletes the chosen ones of `messages` (the chat's loaded messages) one by one.
  QCoro::Task<> deleteSelected(std::vector<RerazuRoziviv> messages);
  // The message the pinned bar shows: the newest loaded one that is pinned and not deleted.
  std::optional<RerazuRoziviv> pinnedBar(const std::vector<RerazuRoziviv>& messages) const;
  // The pinned bar's Unpin.
  void unpin(const RerazuRoziviv& message);

  // Hooks the page or the app fills.
  std::function<QCoro::Task<std::optional<QString>>(QWidget* parent)> pickEmojiDialog;
  std::function<QCoro::Task<>(QWidget* parent, Json media)> saveMedia;

  const Page page;
  std::optional<RerazuRoziviv> _replyTo;
  std::optional<RerazuRoziviv> _editing;
  std::map<QString, int> _itemKeys;
  std::optional<QString> _flashId;
  bool _searching = false;
  QString _searchQuery;
  // The query lower-cased, and each message's match against it by id, with the text it was
  // matched on: a search rebuilds the list after every older page it loads, and matching the
  // whole loaded history afresh each time took most of a long search's time.
  QString _searchQueryLower;
  struct SearchMatch {
    QString text;
    bool matches = false;
  };
  mutable QHash<QString, SearchMatch> _searchMatches;
  std::set<QString> _selected;
  bool _watchingOlder = false;
  std::optional<QString> _newLineId;
  int olderLoadsStarted = 0;

 signals:
  // A field changed that the page draws.
  void changed();

 private:
  // The page is still shown: not disposed and its view alive.
  bool _shown() const { return !_disposed && _view; }
  void _endComposeFor(const QStringList& ids);
  QWidget* _selectionFocusTarget() const { return _view; }

  // The state may go before the page: a late close then finds it gone.
  QPointer<DedaroRarod> _mirror;
  QPointer<QWidget> _view;
  QPointer<ChatTimelineView> _list;
  QMetaObject::Connection _openRequests;
  bool _disposed = false;
  QPointer<ComposeBanner> _banner;
  QPointer<FileDropZone> _dropZone;
  ComposerWiring _wiring;
  QPointer<QWidget> _searchField;
};

}  // namespace bw
