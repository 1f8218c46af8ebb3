#pragma once
// The engine's local message store: every chat's stored message items, the unread counts, the
// engine's preferences and the ids of control messages already applied. Memory is the truth; the
// folder "pc_messages" follows it, one protected file per chat plus "meta.bin".
//
// Changes are written 400 ms after the first change since the last timer, or at once by `flush`.
// Every file operation (flush, load, wipe) runs on one chain, so they never interleave: a wipe
// waits for a flush in flight, and a flush queued behind another writes what is marked when it
// starts. Files are written through unique temp names, synced and renamed over the target.
//
// Single-threaded: call from the event loop only. The store may be destroyed with operations
// pending: they then end without touching it (a file write already handed to a worker still
// completes, whole or not at all). Changes not yet flushed are lost then, so the exit path awaits
// `flushWithin` first.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QString>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include "app/models/json.h"
#include "app/utils/serial_queue.h"

namespace bw {

class PcMessageStore {
 public:
  // Each record sits behind its own pointer, so a record handed out stays valid until it is
  // removed, its chat cleared or the store loaded or wiped; a `put` of its id replaces it in place.
  using RecordList = std::vector<std::unique_ptr<Json>>;

  static constexpr std::chrono::milliseconds kFlushDelay{400};
  static constexpr std::size_t kMaxProcessed = 5000;

  // `folder` defaults to "pc_messages" in the application-support folder.
  explicit PcMessageStore(QString folder = {});
  ~PcMessageStore();
  PcMessageStore(const PcMessageStore&) = delete;
  PcMessageStore& operator=(const PcMessageStore&) = delete;

  static QString dmKey(const QString& userId);
  static QString groupKey(const QString& groupId);
  // The chat file's name: the first 32 hex digits of SHA-256 of the UTF-8 chat key, then ".bin".
  static QString fileName(const QString& chatKey);
  // The strict JSON reader `load` uses for each unprotected file (nothing on invalid UTF-8 or
  // any syntax error); the load benchmark's floor parses with it too.
  static std::optional<Json> parseDocument(const QByteArray& plain);
  QString folder() const { return _folder; }

  // Replaces memory with the folder's content (the marks and the timer stay). A file that cannot
  // be read, unprotected or parsed, or has the wrong shape, is set aside as "<name>.bad-<millis>"
  // and logged; the rest still loads. Leftover temp files of an interrupted write are removed.
  QCoro::Task<> load();

  // Inserts `record` (an object with a text "id") after the last record whose "createdAt" is not
  // later, or replaces the record of the same id in place. Throws FormatError for a record
  // without a text "id".
  void put(const QString& chatKey, Json record);
  // Runs `change` on the stored record and marks its chat; null when no record has the id. The
  // change must leave "id" alone; a changed "createdAt" does not move the record.
  Json* update(const QString& id, const std::function<void(Json&)>& change);
  void remove(const QString& id);
  // Drops the chat with its records; the next flush deletes its file.
  void clearChat(const QString& chatKey);

  Json* byId(const QString& id) const;
  std::optional<QString> chatOf(const QString& id) const;
  // The chat's records oldest first; an empty list for an unknown chat.
  const RecordList& messages(const QString& chatKey) const;
  std::map<QString, Json*> lastOfEachChat() const;

  // A count above 0 is stored, anything else removes the chat's entry.
  void setUnread(const QString& chatKey, int count);
  int unread(const QString& chatKey) const;
  // A null value removes the key. `pref` gives null for a missing key; the pointer stays valid
  // until the next `setPref`, `load` or `wipe`.
  void setPref(const QString& key, Json value);
  const Json* pref(const QString& key) const;
  // Keeps the newest kMaxProcessed ids.
  void markProcessed(const QString& controlId);
  bool processed(const QString& controlId) const;

  // What a flush could not write: chats by key, and whether "meta.bin" (or, with `all`, the
  // folder itself) failed.
  struct FlushFailures {
    std::set<QString> chats;
    bool meta = false;
    bool all = false;
    bool any() const { return all || meta || !chats.empty(); }
    // Whether something that depends on these chats (and on the meta) failed.
    bool touches(const std::set<QString>& dependsOn) const;
  };
  // The chats a piece of work changed or relied on, and whether it changed the meta.
  struct Marks {
    std::set<QString> chats;
    bool meta = false;
  };
  // From now on every marked chat and meta change is also noted, until `takeMarks`.
  void startMarks();
  Marks takeMarks();
  // Notes a chat the current work relies on without changing it (a duplicate of a stored message).
  void noteChat(const QString& chatKey);

  // As `flush`, but a failed write is reported instead of thrown; the other items are still written.
  QCoro::Task<FlushFailures> flushReporting();
  // Writes every chat and the meta marked when the flush starts. When a write or delete fails the
  // item stays marked for the next flush, the failure is logged, and the flush throws StateError
  // after trying the rest. Returning means everything marked before the call is on disk.
  QCoro::Task<> flush();
  // The exit path's flush: true when it finished within `budget`, false when the budget ran out
  // (the flush goes on); throws StateError when it failed.
  QCoro::Task<bool> flushWithin(std::chrono::milliseconds budget);
  // Empties memory at once and cancels the timer, then, after any file operation in flight,
  // deletes the folder. Throws StateError when the folder could not be deleted.
  QCoro::Task<> wipe();
  // Finishes once every file operation queued so far has ended.
  QCoro::Task<> idle();

  bool hasPendingChanges() const { return !_dirtyChats.empty() || _metaDirty; }
  bool flushTimerArmed() const { return _flushTimer.isActive(); }

 private:
  struct FileRead;
  // Worker functions of `load`.
  static QStringList listFolder(const QString& folder);
  static std::shared_ptr<FileRead> readFile(const QString& path);

  void markChat(const QString& chatKey);
  void markMeta();
  void armTimer();
  Json& metaMember(const char* name);
  // Moves the loaded "done" ids out of `_meta` into `_done`.
  void takeDone();
  Json metaDocument() const;
  QString ensureFolder();
  QCoro::Task<FlushFailures> flushMarked();
  QCoro::Task<> loadFolder();
  QCoro::Task<> removeFolder();
  QCoro::Task<> flushFromTimer();

  QString _folder;
  std::unordered_map<QString, RecordList> _chats;
  std::unordered_map<QString, QString> _idIndex;
  Json _meta = Json::object();
  // The processed ids oldest first; `_meta` keeps an empty "done" in its place.
  std::deque<std::string> _done;
  std::unordered_set<std::string> _doneIndex;
  std::set<QString> _dirtyChats;
  bool _metaDirty = false;
  std::optional<Marks> _marks;
  bool _folderReady = false;
  // Bumped by wipe, so a flush that was in flight does not mark again what the wipe dropped.
  quint64 _generation = 0;
  // Cleared by the destructor; pending operations check it after every wait.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  QTimer _flushTimer;
  SerialQueue _files;
};

}  // namespace bw
