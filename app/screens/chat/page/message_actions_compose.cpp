// Reply, edit and send: the compose mode of a chat page, the banner over its composer, the sends
// of every kind (each takes the reply target first) and the composer's wiring to this chat.
#include <QBoxLayout>
#include <QPlainTextEdit>
#include <QTimer>

#include "app/l10n/tr.h"
#include "app/screens/chat/composer/compose_banner.h"
#include "app/screens/chat/composer/composer.h"
#include "app/screens/chat/page/message_actions.h"
#include "app/screens/chat/composer/send_files.h"
#include "app/screens/chat/composer/voice_record_bar.h"
#include "app/screens/chat/composer/voice_recorder.h"
#include "app/services/core/detached.h"
#include "app/services/prefs/drafts.h"
#include "app/state/dedaro_rarod.h"
#include "app/widgets/notice_dialog.h"
#include "app/widgets/sticker_panel.h"

namespace bw {

namespace {
}  // namespace

MessageActions::~MessageActions() = default;

// Gives out a plain pointer; the zone is a child of the page widget, which attachComposer() passes
// as its parent.
FileDropZone* MessageActions::dropZone() const { return _dropZone.data(); }

// The prefix of the chat key decides the kind of chat, but the value returned is page.chatId. A
// key of "group:42" with a chatId of "42" gives "42" here and nothing from otherUserId().
std::optional<QString> MessageActions::groupId() const {
  if (page.chatKey.startsWith(QStringLiteral("group:"))) return page.chatId;
  return std::nullopt;
}

// The mirror image of groupId(): both run the same prefix test, so exactly one of the two has a
// value. The sends pass both along and rely on that.
std::optional<QString> MessageActions::otherUserId() const {
  if (page.chatKey.startsWith(QStringLiteral("group:"))) return std::nullopt;
  return page.chatId;
}

// Stricter than _shown() alone, because a page that is hidden or has a hidden ancestor fails too.
// The order counts: _view is dereferenced only after _shown() has passed.
bool MessageActions::_pageShown() const { return _shown() && _view->isVisible(); }

void MessageActions::_makeDraft() {
  // A second call keeps the keeper already there, so a draft is restored into the field only once.
  if (_draft) return;
  // The keeper asks this lambda whether an edit is under way, since the field then holds a sent
  // message and not a draft.
  _draft = std::make_unique<DraftKeeper>(page.chatKey, &_composer, [this] { return _editing.has_value(); });
  detached(_draft->restore());
}

// Settles the text before the keeper is disposed of. Texts of failed sends come first and whatever
// is still typed goes last: failed "a" and "b" with "c" in the field give three lines, a, b, c.
void MessageActions::_disposeComposer() {
  if (_mirror) {
    QStringList texts = _mirror->takeFailedTexts(page.chatKey);
    if (page.canSend && page.canSend()) {
      // During an edit the field holds the message being edited, so the failed texts are not
      // joined to it. A field of blanks only adds no line of its own.
      if (!texts.isEmpty() && !_editing) {
        if (!_composer.text().trimmed().isEmpty()) texts << _composer.text();
        _composer.setText(texts.join(QLatin1Char('\n')));
      }
    } else {
      // Reached when sending is not allowed, and also when page.canSend was not set.
      _composer.clear();
    }
  }
  // Has to come last, so that the keeper meets the text as the steps above left it.
  if (_draft) _draft->dispose();
}

// Creates the composer widget over the _composer text this object holds, then routes each of its
// callbacks to a method here. _view and _wiring are stored first because the handlers read them.
// Whoever calls it gets a widget owned by pageWidget.
Composer* MessageActions::attachComposer(QWidget* pageWidget, ComposerWiring wiring) {
  _view = pageWidget;
  _wiring = std::move(wiring);
  auto* composer = new Composer(&_composer, pageWidget);
  _composerView = composer;
  _composerFocus = composer->input();
  composer->onSend = [this](QString text, bool viewOnce) {
    // submitText() calls the inner lambda only for a new message, with the reply id already taken.
    // A submitted edit goes another way and never reaches it, so afterTextSent does not run for
    // edits.
    submitText(text, viewOnce, [this](QString t, bool once, std::optional<QString> replyToId) {
      if (!_mirror) return;
      if (auto group = groupId()) {
        detached(_mirror->sendGroupMessage(*group, t, replyToId, once));
      } else {
        detached(_mirror->sendMessage(page.chatId, t, replyToId, once));
      }
      // Runs as soon as the send has been started, without waiting for its outcome.
      if (_wiring.afterTextSent) _wiring.afterTextSent();
    });
  };
  composer->onSticker = [this](QString key) { sendSticker(key); };
  composer->onGif = [this](GiphyGif gif, bool viewOnce) { detached(sendGif(gif, viewOnce)); };
  composer->onFiles = [this](QStringList files, bool viewOnce) { sendFiles(files, viewOnce); };
  composer->onCancelCompose = [this] { cancelCompose(); };
  composer->onTyping = [this] {
    if (_mirror) _mirror->notifyTyping(otherUserId(), groupId());
  };
  // The emoji, sticker and GIF panel under the input, made when it first opens.
  DedaroRarod* mirror = _mirror;
  // Captures the store and the composer but not this object. The choices made in the panel go back
  // through the composer rather than straight to the send methods.
  composer->makePanel = [mirror, composer]() -> QWidget* {
    auto* panel = new StickerPanel(mirror, composer);
    panel->onSticker = [composer](const QString& key) { composer->chooseSticker(key); };
    panel->onEmoji = [composer](const QString& emoji) { composer->chooseEmoji(emoji); };
    panel->onGif = [composer](const GiphyGif& gif) { composer->chooseGif(gif); };
    panel->onClose = [composer] { composer->setPanelOpen(false); };
    QObject::connect(composer, &Composer::panelToggled, panel, &StickerPanel::setOpen);
    return panel;
  };
  // Voice notes: the microphone face starts a recording (the recorder is made then), whose bar
  // shows above the input.
  composer->voiceAvailable = VoiceRecorder::availableHere();
  connect(composer, &Composer::voiceRequested, this, [this] {
    // No recorder may come back, in which case the request is dropped.
    if (VoiceRecorder* recorder = _voiceRecorder()) detached(recorder->startRecording());
  });
  connect(composer, &Composer::voiceStopRequested, this, [this] {
    // Reads _recorder directly, so that a stop request cannot create a recorder.
    if (_recorder) detached(_recorder->stopRecording(true));
  });
  // Dropped files never go as view-once.
  _dropZone = new FileDropZone(pageWidget, [self = QPointer<MessageActions>(this)](QStringList files) {
    if (self) self->sendFiles(files, false);
  });
  connect(this, &MessageActions::changed, composer, [this] { _refreshComposer(); });
  // Store changes also refresh the banner, because its edit title depends on the time and is
  // worked out anew on each refresh.
  if (_mirror) connect(_mirror, &DedaroRarod::changed, this, [this] { _refreshComposer(); });
  composer->refresh();
  _refreshComposer();
  return composer;
}

// Creates the recorder, its bar and its connections on first use and returns the same one
// afterwards. If makeRecorder gives null, nothing is stored and the next request tries again.
// Without a composer view there is nothing to attach to.
VoiceRecorder* MessageActions::_voiceRecorder() {
  if (_recorder || !_composerView) return _recorder;
  Composer* composer = _composerView;
  VoiceRecorder* recorder = makeRecorder ? makeRecorder(composer) : new VoiceRecorder(composer);
  if (!recorder) return nullptr;
  _recorder = recorder;
  auto* bar = new VoiceRecordBar(recorder, composer);
  // Position 0 puts the bar above everything else in the composer. If the layout is not a box
  // layout, the bar stays a child that no layout places.
  if (auto* column = qobject_cast<QBoxLayout*>(composer->layout())) column->insertWidget(0, bar);
  connect(recorder, &VoiceRecorder::changed, composer, [composer, recorder] { composer->setRecording(recorder->recording()); });
  connect(recorder, &VoiceRecorder::voiceRecorded, this, [this](const RecordedVoice& voice) { sendVoiceNote(voice); });
  return recorder;
}

// Pushes the current mode to the widget. It runs on every change here and in the store, so it must
// cope with a composer that is gone and with a disposed page.
void MessageActions::_refreshComposer() {
  if (!_composerView || _disposed) return;
  _composerView->setEditing(_editing.has_value());
  _composerView->setBanner(composerBanner());
}

// A reply and an edit exclude each other, so a running edit is ended first and the text it
// displaced comes back. Text already typed for a new message stays in the field.
void MessageActions::startReply(const RerazuRoziviv& message) {
  if (_editing) {
    // Cleared before the text is put back, so that the draft keeper counts the restored text as a
    // draft again.
    _editing.reset();
    _restoreTextAfterEdit();
  }
  _replyTo = message;
  emit changed();
  _focusComposer();
}

void MessageActions::startEdit(const RerazuRoziviv& message) {
  _replyTo.reset();
  // Only the first edit saves the field. With "hi" typed, going from editing one message straight
  // to another and then cancelling still brings back "hi", not the first message's text.
  if (!_editing) _textBeforeEdit = _composer.text();
  // Set before the text changes, so the draft keeper never stores the edited message.
  _editing = message;
  _composer.setText(message.text().value_or(QString()));
  emit changed();
  _focusComposer();
}

// Leaves either mode. Only an edit displaced the typed text, so only an edit restores it;
// cancelling a reply leaves the field alone.
void MessageActions::cancelCompose() {
  if (_editing) {
    _editing.reset();
    _restoreTextAfterEdit();
  }
  _replyTo.reset();
  emit changed();
  _focusComposer();
}

void MessageActions::_restoreTextAfterEdit() {
  const QString text = _textBeforeEdit.value_or(QString());
  // Used up once restored, so a later edit cannot bring back an old text. With nothing saved the
  // field becomes empty.
  _textBeforeEdit.reset();
  _composer.setText(text);
}

// Splits a submit in two. Without an edit the text goes to the given send function with the reply
// id. With one, edit mode closes at once, the displaced text is queued to return, and the change
// goes to the store through _run(), which reports a failure.
void MessageActions::submitText(const QString& text, bool viewOnce, const SendText& send) {
  if (!_editing) {
    send(text, viewOnce, takeReplyId());
    return;
  }
  const RerazuRoziviv message = *_editing;
  // Asked while _editing is still set, since _canEditNow() is false without an edit. The copy of
  // the message is taken here for the same reason.
  const bool inWindow = _canEditNow();
  _editing.reset();
  emit changed();
  // After the composer has emptied its field (it does so when this returns), ahead of timers.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // An edit begun before this queued call runs keeps its own text in the field.
        if (_pageShown() && !_editing) _restoreTextAfterEdit();
      },
      Qt::QueuedConnection);
  _focusComposer();
  if (!inWindow) {
    // The phone keeps edits to the first five minutes; past them nothing is asked of it.
    if (_pageShown()) detached(showErrorNotice(_view, l10n().composeEditFailed(), l10n().composeEditWindowOver()));
    return;
  }
  // An unchanged text closes the edit without a request to the store.
  if (message.text() && *message.text() == text) return;
  DedaroRarod* mirror = _mirror;
  if (!mirror) return;
  _run([mirror, message, text] { return mirror->editMessage(message, text); }, l10n().composeEditFailed());
}

// Consumes the reply target, so that one send carries it and the next does not. It scrolls to the
// bottom even when there was no target, which is how each send brings the page to its newest end.
std::optional<QString> MessageActions::takeReplyId() {
  std::optional<QString> id;
  if (_replyTo) {
    // Copied out before the reset, which destroys the message it comes from.
    id = _replyTo->id();
    _replyTo.reset();
    emit changed();
  }
  scrollToBottom();
  return id;
}

// Makes one banner on first need and then only rewrites it. Null means no banner should show, and
// an existing one is hidden for later use. An edit takes precedence over a reply.
ComposeBanner* MessageActions::composerBanner() {
  if (!_editing && !_replyTo) {
    if (_banner) _banner->hide();
    return nullptr;
  }
  if (!_banner) {
    _banner = new ComposeBanner();
    _banner->onClose = [this] { cancelCompose(); };
    // The composer shows it as its child; without one the banner dies with these actions.
    connect(this, &QObject::destroyed, _banner.data(), [b = _banner] {
      if (b && !b->parentWidget()) delete b.data();
    });
  }
  if (_editing) {
    _banner->describe(true, _canEditNow() ? l10n().composeEditMessage() : l10n().composeEditTimeUp(), _editing->snippet());
  } else {
    _banner->describe(false, l10n().composeReplyingTo(quoteLabel(*_replyTo)), _replyTo->snippet());
  }
  return _banner;
}

void MessageActions::clearComposerAndDraft() {
  _composer.clear();
  // Saved after the clearing, so the keeper works from the emptied field. The save is not waited
  // for.
  if (_draft) detached(_draft->save());
}

// Focuses the field now, and after refocusDelayMs takes the focus away and gives it back one
// event-loop turn later. Qt sends no focus-in event to a widget that already has focus, so the
// clearing is what makes the second request count.
void MessageActions::_focusComposer() {
  if (_composerFocus) _composerFocus->setFocus();
  QTimer::singleShot(refocusDelayMs, this, [this] {
    if (!_pageShown() || !_composerFocus) return;
    if (_composerFocus->hasFocus()) _composerFocus->clearFocus();
    QTimer::singleShot(0, this, [this] {
      // Checked again because the page may be hidden or the field destroyed between the two
      // timers.
      if (_pageShown() && _composerFocus) _composerFocus->setFocus();
    });
  });
}

void MessageActions::sendSticker(const QString& key) {
  // Taken before the store is checked, so the reply banner closes even when there is no store to
  // send with.
  const std::optional<QString> replyToId = takeReplyId();
  if (_mirror) detached(_mirror->sendSticker(replyToId, key, otherUserId(), groupId()));
}

// Takes the GIF by value, so the coroutine holds its own copy while it waits. A failure is
// reported only if the page is still visible by then.
QCoro::Task<> MessageActions::sendGif(GiphyGif gif, bool viewOnce) {
  QPointer<MessageActions> self(this);
  const std::optional<QString> replyToId = takeReplyId();
  if (!_mirror) co_return;
  QPointer<QWidget> pageWidget = _view;
  try {
    auto sending = _mirror->sendGif(gif, replyToId, viewOnce, otherUserId(), groupId());
    co_await std::move(sending);
  } catch (...) {
    if (self && self->_pageShown()) detached(showErrorNotice(pageWidget, l10n().chatGifFailed(), l10n().chatPleaseTryAgain()));
  }
}

void MessageActions::sendFiles(const QStringList& files, bool viewOnce) {
  // Tested before the reply target is taken, so refused files leave the reply banner in place.
  // Without a filesAllowed callback, files are accepted.
  if (_wiring.filesAllowed && !_wiring.filesAllowed()) return;
  const std::optional<QString> replyToId = takeReplyId();
  const QString name = _wiring.recipientName ? _wiring.recipientName() : QString();
  detached(sendFilesFlow(_view, _mirror, files, replyToId, name, viewOnce, groupId(), otherUserId()));
}

void MessageActions::sendVoiceNote(const RecordedVoice& voice) {
  const std::optional<QString> replyToId = takeReplyId();
  if (!_mirror) return;
  MediaSendOptions target;
  target.otherUserId = otherUserId();
  // One of the two ids is empty, and the other names where the note goes.
  target.groupId = groupId();
  detached(sendRecordedVoice(*_mirror, voice, replyToId, std::move(target)));
}

}  // namespace bw
