// DedaroRarod: sending texts, stickers, GIFs, media and batches of files. Every send is shown at
// once under a temporary id, uploads its media encrypted, hands the message to the engine and
// then swaps in the stored message or marks the temporary one failed.
#include <algorithm>
#include <filesystem>

#include <QFile>

#include "app/services/core/app_log.h"
#include "app/services/core/detached.h"
#include "app/services/media/media_store.h"
#include "app/services/media/media_upload.h"
#include "app/state/dedaro_rarod.h"
#include "app/state/quietly.h"
#include "app/utils/errors.h"
#include "app/utils/worker.h"

namespace bw {

namespace {

using HistoryMap = std::vector<std::pair<QString, std::vector<RerazuRoziviv>>>;

bool isAlbumKind(const QString& mediaType) {
  return mediaType == media_type::kImage || mediaType == media_type::kVideo;
}

// Json strings are UTF-8 std::string, so each QString is converted through here before it goes
// into a message body or media map.
std::string ss(const QString& text) { return text.toStdString(); }

// A failure of one upload of a batch is its own; the batch goes on with the next message.
QCoro::Task<std::optional<RerazuRoziviv>> uploadOrNone(QCoro::Task<std::optional<RerazuRoziviv>> uploading) {
  try {
    auto result = co_await std::move(uploading);
    co_return result;
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace

// Builds the message that is shown before the engine knows of it: pending, with the own user as
// sender and a temporary id. It does not add it to a chat; callers do that with _put. The same id
// later finds the message in its list, keys pendingBytes, pendingFiles and uploads, and goes out
// as clientId.
RerazuRoziviv DedaroRarod::_optimistic(std::optional<QString> replyToId, std::optional<QString> groupId,
                                       std::optional<Json> media, std::optional<QString> mediaType,
                                       std::optional<QString> otherUserId, std::optional<QString> sticker,
                                       std::optional<QString> text, bool viewOnce) {
  RerazuRoziviv::Fields f;
  // The counter keeps ids apart when two messages are made within the same microsecond, as in a
  // batch: they then end in "-7" and "-8".
  f.id = QStringLiteral("pc-tmp-") + QString::number(now().microsSinceEpoch()) + QStringLiteral("-") +
         QString::number(tempCounter);
  ++tempCounter;
  f.senderId = myUserId.value_or(QString());
  // Must come before groupId is moved from below. A group message has an empty recipient even when
  // a user id was given as well.
  f.recipientId = groupId ? QString() : otherUserId.value_or(QString());
  f.groupId = std::move(groupId);
  f.createdAt = now().toLocal();
  f.text = std::move(text);
  f.mediaType = std::move(mediaType);
  f.sticker = std::move(sticker);
  f.media = std::move(media);
  f.replyToId = std::move(replyToId);
  f.viewOnce = viewOnce;
  f.pending = true;
  return RerazuRoziviv(std::move(f));
}

// Looks a message up by id in its own chat. None means the chat has no list or the message left
// it, either withdrawn by cancelSend or swapped for the stored one. The pointer leads into the
// list, so use it before the list is next changed.
const RerazuRoziviv* DedaroRarod::_shown(const RerazuRoziviv& message) const {
  const auto* list = listOf(message.groupId() ? groupHistory : history, _chatIdOf(message));
  if (!list) return nullptr;
  const auto found = std::find_if(list->begin(), list->end(), [&](const auto& m) { return m.id() == message.id(); });
  return found == list->end() ? nullptr : &*found;
}

// Puts the stored message where the temporary one stood, so the order of the chat is kept. An
// entry that already carries the stored id is left out, so the message does not appear twice: [a,
// tmp, s] with stored s becomes [a, s].
void DedaroRarod::_replace(HistoryMap& map, const QString& chatId, const QString& tempId, const RerazuRoziviv& stored) {
  const auto* list = listOf(map, chatId);
  std::vector<RerazuRoziviv> next;
  if (list) {
    next.reserve(list->size());
    for (const auto& m : *list) {
      if (m.id() == tempId) {
        next.push_back(stored);
      } else if (m.id() != stored.id()) {
        next.push_back(m);
      }
    }
  }
  setList(map, chatId, std::move(next));
  notifyListeners();
}

void DedaroRarod::_setConversationPreview(const QString& userId, const RerazuRoziviv& message) {
  std::vector<DazoreRizivividiza> next;
  next.reserve(conversations.size());
  for (const auto& c : conversations) next.push_back(c.user().id() == userId ? c.copyWith({.preview = message}) : c);
  conversations = std::move(next);
  notifyListeners();
}

// Adds the address, reply and client id to a body that holds just the content, then asks the
// engine. Failures do not reach the caller: they are logged and shown on the message as
// sendFailed, so callers that need the outcome must look at the shown message, as _deliverMedia
// does.
QCoro::Task<> DedaroRarod::_deliver(RerazuRoziviv message, Json body) {
  // The token expires with this object. After every co_await it is checked before a member is
  // touched, because the object may have been destroyed while the coroutine was suspended.
  const std::weak_ptr<bool> alive = _alive;
  const bool isGroup = message.groupId().has_value();
  if (isGroup) {
    body["groupId"] = ss(*message.groupId());
  } else {
    body["otherUserId"] = ss(message.recipientId());
  }
  if (message.replyToId()) body["replyToId"] = ss(*message.replyToId());
  // A retry keeps the message's id, so it sends the same clientId as the first attempt.
  body["clientId"] = ss(message.id());
  try {
    auto asking = _ask(isGroup ? QStringLiteral("group-send") : QStringLiteral("send"), std::move(body));
    const Json reply = co_await std::move(asking);
    if (alive.expired()) co_return;
    // A reply without "item" throws here and is handled as a failed send, before the list or a
    // preview has been changed.
    const RerazuRoziviv stored = RerazuRoziviv::fromItem(reply.at("item"));
    _replace(isGroup ? groupHistory : history, _chatIdOf(message), message.id(), stored);
    if (isGroup) {
      std::vector<ZuvevoVovud> next;
      next.reserve(groups.size());
      for (const auto& g : groups) next.push_back(g.id() == *message.groupId() ? g.copyWith({.preview = stored}) : g);
      groups = std::move(next);
      notifyListeners();
    } else {
      _setConversationPreview(message.recipientId(), stored);
    }
  } catch (const std::exception& e) {
    if (alive.expired()) co_return;
    detached(AppLog::write(QStringLiteral("send failed"), errorText(e)));
    // A message withdrawn meanwhile stays withdrawn.
    if (_shown(message)) _put(message.copyWith({.pending = false, .sendFailed = true}));
  }
}

QCoro::Task<> DedaroRarod::sendMessage(QString otherUserId, QString text, std::optional<QString> replyToId,
                                       bool viewOnce) {
  stopTyping();
  // The text is copied into the message, not moved, because the body below needs it again.
  const RerazuRoziviv message =
      _optimistic(std::move(replyToId), std::nullopt, std::nullopt, std::nullopt, otherUserId, std::nullopt, text, viewOnce);
  _put(message);
  auto delivering = _deliver(message, Json{{"kind", "text"}, {"text", ss(text)}, {"viewOnce", viewOnce}});
  co_await std::move(delivering);
}

QCoro::Task<> DedaroRarod::sendGroupMessage(QString groupId, QString text, std::optional<QString> replyToId,
                                            bool viewOnce) {
  stopTyping();
  const RerazuRoziviv message =
      _optimistic(std::move(replyToId), groupId, std::nullopt, std::nullopt, std::nullopt, std::nullopt, text, viewOnce);
  _put(message);
  auto delivering = _deliver(message, Json{{"kind", "text"}, {"text", ss(text)}, {"viewOnce", viewOnce}});
  co_await std::move(delivering);
}

QCoro::Task<> DedaroRarod::sendSticker(std::optional<QString> replyToId, QString sticker,
                                       std::optional<QString> otherUserId, std::optional<QString> groupId) {
  const RerazuRoziviv message = _optimistic(std::move(replyToId), std::move(groupId), std::nullopt,
                                            media_type::kSticker.toString(), std::move(otherUserId), sticker, std::nullopt);
  _put(message);
  auto delivering = _deliver(message, Json{{"kind", "sticker"}, {"sticker", ss(sticker)}});
  co_await std::move(delivering);
}

// Fetches the GIF first and then sends it as ordinary image media. No message is shown until the
// download is done, so a missing pairing or a failed download reaches the caller as an exception
// and leaves nothing in the chat.
QCoro::Task<> DedaroRarod::sendGif(GiphyGif gif, std::optional<QString> replyToId, bool viewOnce,
                                   std::optional<QString> otherUserId, std::optional<QString> groupId) {
  if (!api) throw StateError(kLinkAgain);
  const std::weak_ptr<bool> alive = _alive;
  GiphyService giphy(network.get(), options.apiHost);
  auto downloading = giphy.downloadGif(gif.originalUrl, api->token);
  QByteArray bytes = co_await std::move(downloading);
  if (alive.expired()) co_return;
  MediaSendOptions named;
  named.otherUserId = std::move(otherUserId);
  named.groupId = std::move(groupId);
  named.viewOnce = viewOnce;
  auto sending = sendMedia(std::move(bytes), media_type::kImage.toString(), QStringLiteral("image/gif"),
                           std::move(replyToId), std::move(named));
  co_await std::move(sending);
}

QCoro::Task<> DedaroRarod::sendMedia(QByteArray bytes, QString mediaType, QString mimeType,
                                     std::optional<QString> replyToId, MediaSendOptions named) {
  // The size has to be read here, before the bytes are moved into pendingBytes.
  Json media = Json{{"mimeType", ss(mimeType)}, {"sizeBytes", bytes.size()}};
  if (named.durationMs) media["durationMs"] = *named.durationMs;
  if (named.waveform) media["waveform"] = *named.waveform;
  const RerazuRoziviv message =
      _optimistic(std::move(replyToId), named.groupId, std::move(media), mediaType, named.otherUserId, std::nullopt,
                  std::nullopt, named.viewOnce)
          .copyWith({.uploadProgress = 0.0});
  // The bytes are stored before the message is shown, so pendingBytesFor can answer for it from
  // the start. They stay until the message is delivered or cancelled, which lets a retry upload
  // them again.
  pendingBytes[message.id()] = std::move(bytes);
  _put(message);
  auto sending = _uploadAndDeliver(message);
  co_await std::move(sending);
}

QCoro::Task<> DedaroRarod::_uploadAndDeliver(RerazuRoziviv message) {
  const std::weak_ptr<bool> alive = _alive;
  auto uploading = _uploadMedia(message);
  const std::optional<RerazuRoziviv> uploaded = co_await std::move(uploading);
  // None means there is nothing to deliver, for example after a cancelled or failed upload.
  if (alive.expired() || !uploaded) co_return;
  auto delivering = _deliverMedia(message, *uploaded);
  co_await std::move(delivering);
}

// Works in three steps: bring a file's content into memory, return early if the media is already
// uploaded, else encrypt and upload it. The result is the message with url and key added to its
// media, or none when it must not be delivered. The message is passed by value because the list
// entry may be replaced during the awaits.
QCoro::Task<std::optional<RerazuRoziviv>> DedaroRarod::_uploadMedia(RerazuRoziviv message) {
  const QString id = message.id();
  const std::weak_ptr<bool> alive = _alive;
  if (const auto file = pendingFiles.find(id); file != pendingFiles.end()) {
    // The path is copied out before the entry is erased, and the worker gets only that copy, so it
    // touches no state of this object.
    const QString path = file->second;
    pendingFiles.erase(file);
    if (!pendingBytes.count(id)) {
      // A large video would stall the window if read here.
      try {
        auto reading = runOnWorker([path] {
          QFile source(path);
          if (!source.open(QIODevice::ReadOnly)) throw StateError(source.errorString());
          return source.readAll();
        });
        QByteArray bytes = co_await std::move(reading);
        if (alive.expired()) co_return std::nullopt;
        // Cancelled while it was read: nothing is kept and nothing uploaded.
        if (!_shown(message)) co_return std::nullopt;
        pendingBytes[id] = std::move(bytes);
      } catch (const std::exception& e) {
        if (alive.expired()) co_return std::nullopt;
        detached(AppLog::write(QStringLiteral("read failed"), errorText(e)));
      }
    }
  }
  // A message whose upload succeeded but whose delivery failed already carries its url. A retry
  // then goes straight to delivery without a second upload.
  if (message.media()) {
    const auto url = message.media()->find("mediaUrl");
    if (url != message.media()->end() && !url->is_null()) co_return message;
  }
  const auto kept = pendingBytes.find(id);
  if (kept == pendingBytes.end()) co_return std::nullopt;
  if (!api) {
    detached(AppLog::write(QStringLiteral("upload failed"), QString::fromLatin1(kLinkAgain)));
    if (_shown(message)) _put(message.copyWith({.pending = false, .sendFailed = true}));
    co_return std::nullopt;
  }
  // An own copy, which shares its data with the stored one. cancelSend may erase the map entry
  // during the upload, so the iterator must not be used after the await.
  const QByteArray bytes = kept->second;
  auto handle = std::make_shared<UploadCancel>();
  // Registered under the message id so that cancelSend can reach this upload and isUploading
  // reports it.
  uploads[id] = handle;
  // Shared, so that every copy of the callback sees the last percentage. It starts empty, which
  // lets the first report through even at 0.
  auto lastPercent = std::make_shared<std::optional<int>>();
  auto onProgress = [this, alive, handle, lastPercent, message](double fraction) {
    if (alive.expired()) return;
    // Redraws the message at most once per whole percent: 0.257 gives 25 and is shown, a following
    // 0.259 also gives 25 and is dropped. Reports for a cancelled or withdrawn message are
    // ignored, since _put would show it again.
    const int percent = static_cast<int>(fraction * 100);
    if (*lastPercent == percent || handle->cancelled || !_shown(message)) return;
    *lastPercent = percent;
    _put(message.copyWith({.pending = true, .uploadProgress = fraction}));
  };
  const QString token = api->token;
  UploadSettings settings;
  settings.mediaHost = options.mediaHost;
  std::optional<RerazuRoziviv> result;
  try {
    auto uploading = encryptAndUpload(token, bytes, handle, onProgress, settings);
    const UploadedMedia uploaded = co_await std::move(uploading);
    if (alive.expired()) co_return std::nullopt;
    // The cancel came too late to stop the upload, so the uploaded copy is deleted from the
    // service again. The result stays empty and nothing is delivered.
    if (handle->cancelled) {
      if (api) detached(quietly(api->deleteUploadedMedia(uploaded.url)));
    } else {
      // Starts from the existing fields, so MIME type, size, album id and the like survive next to
      // the new url and key.
      Json media = message.media().value_or(Json::object());
      media["mediaUrl"] = ss(uploaded.url);
      media["key"] = ss(uploaded.key);
      media["segmented"] = uploaded.segmented;
      MediaStore::remember(uploaded.url, bytes);
      result = message.copyWith({.media = media, .pending = true});
      if (_shown(message)) _put(*result);
    }
  } catch (const std::exception& e) {
    if (alive.expired()) co_return std::nullopt;
    // An exception after a cancel is the expected end of the upload, so it is neither logged nor
    // shown as a failure.
    if (!handle->cancelled) {
      detached(AppLog::write(QStringLiteral("upload failed"), errorText(e)));
      if (_shown(message)) _put(message.copyWith({.pending = false, .sendFailed = true}));
    }
  }
  // Only the own handle is removed. After a cancel the entry is already gone, and another upload
  // under the same id would have put its own handle there.
  if (const auto entry = uploads.find(id); entry != uploads.end() && entry->second == handle) uploads.erase(entry);
  co_return result;
}

QCoro::Task<> DedaroRarod::_deliverMedia(RerazuRoziviv message, RerazuRoziviv uploaded) {
  // In a batch an upload can finish well before its turn to be delivered. A message cancelled in
  // between is stopped here.
  if (!_shown(message)) co_return;
  const std::weak_ptr<bool> alive = _alive;
  Json body = Json{{"kind", "media"},
                   {"mediaType", ss(uploaded.mediaType().value_or(QString()))},
                   {"media", uploaded.media().value_or(Json::object())},
                   {"viewOnce", uploaded.viewOnce()}};
  auto delivering = _deliver(uploaded, std::move(body));
  co_await std::move(delivering);
  if (alive.expired()) co_return;
  // After a successful send the temporary id is no longer in the list, so nothing is found and the
  // bytes are released. They are kept only while the message is still shown as failed.
  const RerazuRoziviv* shown = _shown(message);
  if (!shown || !shown->sendFailed()) pendingBytes.erase(message.id());
}

// Shows all messages of the batch first and only then queues their sending, so they are visible
// while an earlier batch is still under way. Each item brings either its bytes or a file.
QCoro::Task<> DedaroRarod::sendMediaBatch(std::optional<QString> groupId, std::vector<BatchItem> items,
                                          std::optional<QString> otherUserId, std::optional<QString> replyToId,
                                          bool viewOnce) {
  const auto visual = std::count_if(items.begin(), items.end(), [](const auto& i) { return isAlbumKind(i.mediaType); });
  // An album needs at least two images or videos and is never view-once. A single photo among
  // documents goes out on its own.
  const std::optional<QString> albumId = !viewOnce && visual >= 2 ? std::optional<QString>(newAlbumId()) : std::nullopt;
  std::vector<RerazuRoziviv> messages;
  messages.reserve(items.size());
  int position = 0;
  for (auto& item : items) {
    const qint64 size = item.bytes ? item.bytes->size()
                                   : static_cast<qint64>(std::filesystem::file_size(
                                         std::filesystem::path(item.file.toStdU16String())));
    // Documents stay viewable even when the batch is sent as view-once.
    const bool itemViewOnce = viewOnce && item.mediaType != media_type::kDocument;
    Json media = Json{{"mimeType", ss(item.mimeType)}, {"sizeBytes", size}};
    if (item.fileName) media["fileName"] = ss(*item.fileName);
    if (item.durationMs) media["durationMs"] = *item.durationMs;
    if (item.thumbnail) media["thumbnail"] = ss(*item.thumbnail);
    if (albumId && isAlbumKind(item.mediaType)) {
      // The position counts album members only. Photo, document, video become "<id>#0", no album
      // id, and "<id>#1".
      media["albumId"] = ss(*albumId + QStringLiteral("#") + QString::number(position));
      ++position;
    }
    const RerazuRoziviv message =
        _optimistic(messages.empty() ? replyToId : std::nullopt, groupId, std::move(media), item.mediaType, otherUserId,
                    std::nullopt, std::nullopt, itemViewOnce)
            .copyWith({.uploadProgress = 0.0});
    if (item.bytes) {
      pendingBytes[message.id()] = *item.bytes;
    } else {
      // Only the path is kept for now. The file is read when its upload starts, so a long batch is
      // not loaded into memory all at once.
      pendingFiles[message.id()] = item.file;
    }
    _put(message);
    messages.push_back(message);
  }
  const std::weak_ptr<bool> alive = _alive;
  auto queued = batchChain.run([this, alive, messages = std::move(messages)]() -> QCoro::Task<> {
    if (alive.expired()) co_return;
    try {
      auto sending = _sendBatch(messages);
      co_await std::move(sending);
    } catch (...) {
      // Later batches still run.
    }
  });
  co_await std::move(queued);
}

// Uploads overlap while deliveries wait for their turn. A message without an upload result is
// skipped but still counts as handled, so the window moves on.
QCoro::Task<> DedaroRarod::_sendBatch(std::vector<RerazuRoziviv> messages) {
  const std::weak_ptr<bool> alive = _alive;
  std::vector<QCoro::Task<std::optional<RerazuRoziviv>>> started;
  started.reserve(messages.size());
  std::size_t handled = 0;
  // At most four uploads run ahead of the deliveries, which go strictly in list order.
  auto startMore = [&] {
    // With ten messages, 0 to 3 start at once. When message 0 is handled, message 4 starts, and so
    // on.
    while (started.size() < messages.size() && started.size() <= handled + 3) {
      // The wrapper turns an exception into none. Without it, one failed task would end the loop
      // below and leave the later messages undelivered.
      started.push_back(uploadOrNone(_uploadMedia(messages[started.size()])));
    }
  };
  startMore();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::optional<RerazuRoziviv> uploaded = co_await std::move(started[i]);
    if (alive.expired()) break;
    if (uploaded) {
      auto delivering = _deliverMedia(messages[i], *uploaded);
      co_await std::move(delivering);
      if (alive.expired()) break;
    }
    ++handled;
    startMore();
  }
  // Uploads already started end on their own; they are awaited so none is dropped while running.
  for (std::size_t i = handled + 1; alive.expired() && i < started.size(); ++i) co_await std::move(started[i]);
}

// Shows the message as pending again under its old id and picks the path by media type: sticker,
// none for text, anything else for media. Text and stickers are rebuilt from the message itself,
// media from the kept bytes or the finished upload.
QCoro::Task<> DedaroRarod::retry(RerazuRoziviv message) {
  const RerazuRoziviv again = message.copyWith({.pending = true, .sendFailed = false});
  _put(again);
  if (again.mediaType() == media_type::kSticker) {
    auto delivering = _deliver(again, Json{{"kind", "sticker"}, {"sticker", ss(again.sticker().value_or(QString()))}});
    co_await std::move(delivering);
  } else if (!again.mediaType()) {
    auto delivering = _deliver(
        again, Json{{"kind", "text"}, {"text", ss(again.text().value_or(QString()))}, {"viewOnce", again.viewOnce()}});
    co_await std::move(delivering);
  } else {
    auto sending = _uploadAndDeliver(again);
    co_await std::move(sending);
  }
}

// Withdraws a message at whatever stage it is: stops a running upload, deletes media already
// uploaded, and drops the message and its kept bytes or file. Coroutines still under way notice
// through _shown or the cancelled flag.
void DedaroRarod::cancelSend(const RerazuRoziviv& message) {
  const QString id = message.id();
  if (const auto handle = uploads.find(id); handle != uploads.end()) {
    // The handle is held here because erasing the entry drops the map's share. It is erased first,
    // so isUploading is already false when cancel runs.
    const std::shared_ptr<UploadCancel> cancel = handle->second;
    uploads.erase(handle);
    cancel->cancel();
  }
  const RerazuRoziviv* current = _shown(message);
  // The caller's copy may date from before the upload finished. Only the shown version then has
  // the url that must be deleted.
  const RerazuRoziviv& latest = current ? *current : message;
  if (latest.media()) {
    const auto url = latest.media()->find("mediaUrl");
    if (url != latest.media()->end() && url->is_string() && api) {
      detached(quietly(api->deleteUploadedMedia(QString::fromStdString(url->get<std::string>()))));
    }
  }
  HistoryMap& map = message.groupId() ? groupHistory : history;
  const QString chatId = _chatIdOf(message);
  if (const auto* list = listOf(map, chatId)) {
    std::vector<RerazuRoziviv> next;
    next.reserve(list->size());
    std::copy_if(list->begin(), list->end(), std::back_inserter(next), [&](const auto& m) { return m.id() != id; });
    setList(map, chatId, std::move(next));
  }
  pendingBytes.erase(id);
  pendingFiles.erase(id);
  notifyListeners();
}

// Removes the failed text messages of a chat and returns their texts in list order. Failed media
// and stickers stay, as do texts of nothing but blanks.
QStringList DedaroRarod::takeFailedTexts(const QString& chatKey) {
  const bool isGroup = chatKey.startsWith(QStringLiteral("group:"));
  HistoryMap& map = isGroup ? groupHistory : history;
  // Cuts off the prefix, "group:" with 6 characters or "dm:" with 3: "group:42" gives "42", "dm:7"
  // gives "7".
  const QString chatId = isGroup ? chatKey.mid(6) : chatKey.mid(3);
  QStringList texts;
  const auto* list = listOf(map, chatId);
  if (!list) return texts;
  auto taken = [](const RerazuRoziviv& m) {
    return m.sendFailed() && !m.mediaType() && !m.text().value_or(QString()).trimmed().isEmpty();
  };
  std::vector<RerazuRoziviv> next;
  for (const auto& m : *list) {
    if (taken(m)) {
      texts << *m.text();
    } else {
      next.push_back(m);
    }
  }
  // With nothing taken the list is left as it is and no listener is woken.
  if (texts.isEmpty()) return texts;
  setList(map, chatId, std::move(next));
  notifyListeners();
  return texts;
}

// True only while an upload handle is registered. A file still being read from disk does not count
// yet.
bool DedaroRarod::isUploading(const QString& messageId) const { return uploads.count(messageId) > 0; }

std::optional<QByteArray> DedaroRarod::pendingBytesFor(const QString& messageId) const {
  const auto found = pendingBytes.find(messageId);
  if (found == pendingBytes.end()) return std::nullopt;
  return found->second;
}

}  // namespace bw
