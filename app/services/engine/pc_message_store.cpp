/*
 * Holds chat records, unread counts, prefs and processed control ids in memory and mirrors them to
 * protected files, one per chat and one for the meta document. A change marks its chat or the meta
 * as dirty and arms a timer; the flush then builds JSON from what is marked and hands protection
 * and writing to workers. Loading, flushing and wiping all run through _files, and their
 * coroutines check the shared _alive flag before they touch the store again after a wait. load()
 * replaces the chats and meta in memory, so it belongs before the first change.
 */
#include "app/services/engine/pc_message_store.h"

#include "app/services/core/app_log.h"
#include "app/services/core/detached.h"
#include "app/services/core/dpapi.h"
#include "app/utils/atomic_file.h"
#include "app/utils/errors.h"
#include "app/utils/instant.h"
#include "app/utils/paths.h"
#include "app/utils/worker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <qcoro/qcorosignal.h>

namespace bw {
namespace {

constexpr const char* kUnread = "unread";
constexpr const char* kPrefs = "prefs";
constexpr const char* kDone = "done";
// The ".bin" ending lets listFolder find it along with the chats, and readFile tells it apart by
// this exact name. Chat files are named with 32 hex digits, so they cannot collide with it.
const QString kMetaName = QStringLiteral("meta.bin");

std::string utf8(const QString& text) { return text.toStdString(); }

// Compact JSON text appended to `out`. Invalid UTF-8 cannot be in a parsed record; replacing it
// keeps a flush from failing for ever.
void appendJson(std::string& out, const Json& value) {
  // The serializer appends straight to `out`, where dump() would build a separate string for each
  // record.
  nlohmann::detail::serializer<Json> serializer(nlohmann::detail::output_adapter<char>(out), ' ',
                                                Json::error_handler_t::replace);
  serializer.dump(value, false, false, 0);
}

QByteArray jsonBytes(const Json& value) {
  std::string out;
  appendJson(out, value);
  return QByteArray::fromStdString(out);
}

// {"chat": key, "messages": [records]}, written straight from the stored records.
QByteArray chatDocument(const QString& chatKey, const PcMessageStore::RecordList& records) {
  std::string out;
  // 256 bytes a record is only a size estimate to limit regrowth: 200 records reserve 51,264
  // bytes, and longer ones still fit because the string grows.
  out.reserve(records.size() * 256 + 64);
  out += "{\"chat\":";
  // The key goes through the serializer so that quotes or backslashes in it are escaped.
  appendJson(out, Json(chatKey.toStdString()));
  out += ",\"messages\":[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += ',';
    appendJson(out, *records[i]);
  }
  out += "]}";
  return QByteArray::fromStdString(out);
}

// Gives null both for a missing member and for one that is not text. The pointer leads into
// `object`, so it must not be used after that object is moved or changed.
const std::string* textMember(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// Whether `earlier` is not later than `later`. Two UTC texts of one length compare as text; other
// pairs (a millisecond and a microsecond form, numeric offsets, local times) compare as instants,
// since text order would misplace them. Unparsable texts fall back to text order.
bool notLater(const std::string& earlier, const std::string& later) {
  // Equal length matters: as text, "10:00:00.500001Z" sorts before "10:00:00.500Z" because '0' is
  // less than 'Z', although it is the later time.
  if (earlier.size() == later.size() && !earlier.empty() && earlier.back() == 'Z' && later.back() == 'Z') {
    return earlier <= later;
  }
  const auto a = Instant::parse(QString::fromStdString(earlier));
  const auto b = Instant::parse(QString::fromStdString(later));
  if (a && b) return !a->isAfter(*b);
  return earlier <= later;
}

// Builds a Json from SAX events without the ordered map's linear duplicate check per key, which
// makes parsing an object of n members O(n^2) (the 5000 processed ids). A repeated key keeps its
// first place and its last value, as the DOM parser does.
class JsonBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Json result;

  bool null() { return place(nullptr); }
  bool boolean(bool value) { return place(value); }
  bool number_integer(number_integer_t value) { return place(value); }
  bool number_unsigned(number_unsigned_t value) { return place(value); }
  bool number_float(number_float_t value, const string_t&) { return place(value); }
  bool string(string_t& value) { return place(std::move(value)); }
  bool binary(binary_t& value) { return place(Json::binary(std::move(value))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  // The name waits here until its value arrives. add() uses it up before a nested object is
  // opened, so the inner keys can safely overwrite it.
  bool key(string_t& name) {
    _key = std::move(name);
    return true;
  }
  // Repeats are looked for once, when the object is complete. dedupe may swap the object's content
  // but not its address, so the parent is unaffected.
  bool end_object() {
    Json& object = *_open.back();
    _open.pop_back();
    dedupe(object);
    return true;
  }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() {
    _open.pop_back();
    return true;
  }
  // Returning false makes sax_parse report failure, and parseJson then drops the half-built
  // result.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  using Storage = std::vector<std::pair<const std::string, Json>>;

  // Only the deepest open container grows, so the pointers to its ancestors stay valid.
  Json* add(Json value) {
    // With nothing open this is the top-level value, which may be a scalar as well as a container.
    if (_open.empty()) {
      result = std::move(value);
      return &result;
    }
    Json& top = *_open.back();
    if (top.is_array()) {
      top.get_ref<Json::array_t&>().push_back(std::move(value));
      return &top.back();
    }
    // The ordered map derives from this vector, so appending to the base skips the key search.
    // Repeated keys can therefore sit here until end_object.
    auto& storage = static_cast<Storage&>(top.get_ref<Json::object_t&>());
    storage.emplace_back(std::move(_key), std::move(value));
    return &storage.back().second;
  }
  bool place(Json value) {
    add(std::move(value));
    return true;
  }
  bool open(Json container) {
    _open.push_back(add(std::move(container)));
    return true;
  }
  static void dedupe(Json& object) {
    auto& storage = static_cast<Storage&>(object.get_ref<Json::object_t&>());
    if (storage.size() < 2) return;
    bool repeated = false;
    // Up to 16 members are compared pairwise, at most 120 comparisons and no allocation. Larger
    // objects use a hash set to stay linear.
    if (storage.size() <= 16) {
      for (std::size_t i = 1; i < storage.size() && !repeated; ++i) {
        for (std::size_t j = 0; j < i && !repeated; ++j) repeated = storage[i].first == storage[j].first;
      }
    } else {
      // The views point at the keys inside `storage`, which must not change while this set is in
      // use.
      std::unordered_set<std::string_view> seen;
      seen.reserve(storage.size());
      for (const auto& member : storage) repeated = !seen.insert(member.first).second || repeated;
    }
    if (!repeated) return;
    Json merged = Json::object();
    // Indexing finds the first entry of a repeated key and overwrites its value:
    // {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
    for (auto& member : storage) merged[member.first] = std::move(member.second);
    object = std::move(merged);
  }

  std::vector<Json*> _open;
  std::string _key;
};

// Strict: invalid UTF-8 or any syntax error gives nothing.
std::optional<Json> parseJson(const QByteArray& bytes) {
  JsonBuilder builder;
  if (!Json::sax_parse(bytes.begin(), bytes.end(), &builder)) return std::nullopt;
  return std::move(builder.result);
}

// Protects and writes one file off the event loop; everything is passed by value.
QCoro::Task<> writeProtected(const QString& path, QByteArray plain) {
  // `path` is a reference parameter, so the lambda takes its own copy to outlive the caller's
  // string while the worker runs.
  auto work = [path, plain = std::move(plain)]() {
    writeFileAtomically(path, dpapiProtect(plain));
    return true;
  };
  auto task = runOnWorker(std::move(work));
  co_await std::move(task);
}

// These finished tasks stand in for the real work when the store is already gone, so the queued
// lambdas have a task to return in either case.
QCoro::Task<> nothing() { co_return; }
QCoro::Task<PcMessageStore::FlushFailures> nothingToReport() { co_return PcMessageStore::FlushFailures{}; }

// Signals the end of one flush to a caller that may stop waiting.
class FlushOutcome : public QObject {
  Q_OBJECT
 public:
  bool done = false;
  // Kept here rather than thrown, because the flush runs detached and the waiting caller rethrows
  // it.
  std::exception_ptr failure;
  void finish() {
    // Set before the signal, so whoever wakes can trust the flag whether the signal or the timeout
    // woke it.
    done = true;
    emit finished();
  }
 signals:
  void finished();
};

}  // namespace

// The result of reading one file: either `meta`, or `chatKey` with its records and ids, or just
// `setAside`.
struct PcMessageStore::FileRead {
  std::optional<Json> meta;
  std::optional<QString> chatKey;
  RecordList records;
  // The records' ids in their order, made on the worker so the event loop only indexes them.
  std::vector<QString> ids;
  QString setAside;  // "<file>: <reason>", when the file was unreadable
};

// An empty folder argument selects the default place under the app support directory. The timer is
// single-shot: the first change after a flush arms it, and later ones join the same write.
PcMessageStore::PcMessageStore(QString folder)
    : _folder(folder.isEmpty() ? QDir(appSupportDir()).filePath(QStringLiteral("pc_messages")) : std::move(folder)) {
  _flushTimer.setSingleShot(true);
  _flushTimer.setInterval(kFlushDelay);
  QObject::connect(&_flushTimer, &QTimer::timeout, &_flushTimer, [this] { detached(flushFromTimer()); });
}

// Running coroutines hold their own reference to this flag, so they can learn that the store is
// gone without reading a member of it.
PcMessageStore::~PcMessageStore() { *_alive = false; }

// The prefixes keep the two kinds apart when ids coincide: "dm:7" and "group:7" are different
// chats.
QString PcMessageStore::dmKey(const QString& userId) { return QStringLiteral("dm:") + userId; }

QString PcMessageStore::groupKey(const QString& groupId) { return QStringLiteral("group:") + groupId; }

// Hashing gives a valid name of fixed length whatever characters the key holds. The key cannot be
// recovered from the name, which is why the document stores it under "chat".
QString PcMessageStore::fileName(const QString& chatKey) {
  const QByteArray digest = QCryptographicHash::hash(chatKey.toUtf8(), QCryptographicHash::Sha256).toHex();
  return QString::fromLatin1(digest.left(32)) + QStringLiteral(".bin");
}

// ---- records ----

void PcMessageStore::put(const QString& chatKey, Json record) {
  // Checked before anything changes, so a rejected record leaves the list, the index and the marks
  // as they were.
  const std::string* idText = record.is_object() ? textMember(record, "id") : nullptr;
  if (!idText) throw FormatError(QStringLiteral("message record without a text id"));
  // Copied because idText points into `record`, which is moved away below.
  const std::string id = *idText;
  const QString idKey = QString::fromStdString(id);
  RecordList& list = _chats[chatKey];
  // An id the index does not know is new (ids are unique within the store), so the common put of
  // a new message skips the scan.
  auto same = list.end();
  if (_idIndex.contains(idKey)) {
    same = std::find_if(list.begin(), list.end(), [&](const auto& stored) {
      const std::string* storedId = textMember(*stored, "id");
      return storedId && *storedId == id;
    });
  }
  // A known record is overwritten in place: it keeps its position even if its "createdAt" differs,
  // and its address, so pointers handed out by byId stay valid.
  if (same != list.end()) {
    **same = std::move(record);
  } else {
    const std::string* createdText = textMember(record, "createdAt");
    const std::string created = createdText ? *createdText : std::string();
    auto at = list.end();
    // Searches from the end, so a newest message is placed after one comparison. Into times 1, 2,
    // 4 a second 2 goes after the first, so equal times keep their arrival order.
    while (at != list.begin()) {
      const std::string* before = textMember(**(at - 1), "createdAt");
      if (notLater(before ? *before : std::string(), created)) break;
      --at;
    }
    list.insert(at, std::make_unique<Json>(std::move(record)));
  }
  // An id formerly known under another chat now points to this one.
  _idIndex[idKey] = chatKey;
  markChat(chatKey);
}

// Edits the record where it stands. The list is not sorted again and the index is not renewed, so
// `change` must leave "id" alone. If it throws, the chat is not marked.
Json* PcMessageStore::update(const QString& id, const std::function<void(Json&)>& change) {
  Json* record = byId(id);
  if (!record) return nullptr;
  change(*record);
  markChat(_idIndex.at(id));
  return record;
}

void PcMessageStore::remove(const QString& id) {
  auto indexed = _idIndex.find(id);
  if (indexed == _idIndex.end()) return;
  // Copied, since erasing the index entry destroys the original string.
  const QString chatKey = indexed->second;
  _idIndex.erase(indexed);
  auto chat = _chats.find(chatKey);
  if (chat != _chats.end()) {
    const std::string wanted = utf8(id);
    std::erase_if(chat->second, [&](const auto& stored) {
      const std::string* storedId = textMember(*stored, "id");
      return storedId && *storedId == wanted;
    });
  }
  // A chat emptied this way keeps its entry in _chats, so the flush writes a file with no
  // messages. Only clearChat leads to the file being deleted.
  markChat(chatKey);
}

void PcMessageStore::clearChat(const QString& chatKey) {
  auto chat = _chats.find(chatKey);
  if (chat != _chats.end()) {
    for (const auto& stored : chat->second) {
      const std::string* id = textMember(*stored, "id");
      if (!id) continue;
      auto indexed = _idIndex.find(QString::fromStdString(*id));
      // An id re-put into another chat belongs to that chat now.
      if (indexed != _idIndex.end() && indexed->second == chatKey) _idIndex.erase(indexed);
    }
    // The missing entry is what tells the flush to delete the file rather than write it.
    _chats.erase(chat);
  }
  // Marked even if the chat was not in memory, so that a file still on disk for it is removed.
  markChat(chatKey);
}

// The index gives the chat, and a scan of that chat finds the record. Changes made through the
// returned pointer are not marked for writing; update() does that. The pointer lasts until the
// record is removed or its chat is cleared, wiped or reloaded.
Json* PcMessageStore::byId(const QString& id) const {
  auto indexed = _idIndex.find(id);
  if (indexed == _idIndex.end()) return nullptr;
  auto chat = _chats.find(indexed->second);
  if (chat == _chats.end()) return nullptr;
  const std::string wanted = utf8(id);
  for (const auto& stored : chat->second) {
    const std::string* storedId = textMember(*stored, "id");
    if (storedId && *storedId == wanted) return stored.get();
  }
  return nullptr;
}

std::optional<QString> PcMessageStore::chatOf(const QString& id) const {
  auto indexed = _idIndex.find(id);
  if (indexed == _idIndex.end()) return std::nullopt;
  return indexed->second;
}

const PcMessageStore::RecordList& PcMessageStore::messages(const QString& chatKey) const {
  // A shared empty list lets an unknown chat return a reference too, without creating an entry for
  // it.
  static const RecordList kEmpty;
  auto chat = _chats.find(chatKey);
  return chat == _chats.end() ? kEmpty : chat->second;
}

std::map<QString, Json*> PcMessageStore::lastOfEachChat() const {
  std::map<QString, Json*> last;
  for (const auto& [key, list] : _chats) {
    // Relies on put() keeping each list in time order, so the back is the latest. Chats without
    // records are left out.
    if (!list.empty()) last.emplace(key, list.back().get());
  }
  return last;
}

// ---- meta ----

Json& PcMessageStore::metaMember(const char* name) {
  // Indexing creates a missing member as null, and the check below turns that, or a value of
  // another type, into an empty object.
  Json& member = _meta[name];
  if (!member.is_object()) member = Json::object();
  return member;
}

// Zero and negative counts remove the entry, so only positive counts are stored. Calls that change
// nothing return early and cause no write.
void PcMessageStore::setUnread(const QString& chatKey, int count) {
  const std::string key = utf8(chatKey);
  if (count > 0) {
    Json& all = metaMember(kUnread);
    auto it = all.find(key);
    if (it != all.end() && *it == count) return;
    all[key] = count;
  } else {
    auto member = _meta.find(kUnread);
    if (member == _meta.end() || !member->is_object() || member->erase(key) == 0) return;
  }
  markMeta();
}

int PcMessageStore::unread(const QString& chatKey) const {
  auto member = _meta.find(kUnread);
  if (member == _meta.end() || !member->is_object()) return 0;
  auto it = member->find(utf8(chatKey));
  // The value may come from a file, so it is not taken at face value: other types and negative
  // numbers read as 0, and 3,000,000,000 is capped at 2,147,483,647 for a 32-bit int.
  if (it == member->end() || !it->is_number_integer()) return 0;
  const auto count = it->get<std::int64_t>();
  return count > 0 ? static_cast<int>(std::min<std::int64_t>(count, std::numeric_limits<int>::max())) : 0;
}

// Null means removal, and removing an absent pref writes nothing. Setting a value marks the meta
// even when it equals the old one.
void PcMessageStore::setPref(const QString& key, Json value) {
  const std::string name = utf8(key);
  if (value.is_null()) {
    auto member = _meta.find(kPrefs);
    if (member == _meta.end() || !member->is_object() || member->erase(name) == 0) return;
  } else {
    metaMember(kPrefs)[name] = std::move(value);
  }
  markMeta();
}

// The pointer leads into _meta, whose storage can move when members are added, so copy what is
// needed before the next meta change.
const Json* PcMessageStore::pref(const QString& key) const {
  auto member = _meta.find(kPrefs);
  if (member == _meta.end() || !member->is_object()) return nullptr;
  auto it = member->find(utf8(key));
  return it == member->end() ? nullptr : &*it;
}

void PcMessageStore::markProcessed(const QString& controlId) {
  std::string id = utf8(controlId);
  if (_doneIndex.contains(id)) return;
  metaMember(kDone);  // holds its place among the members; the ids live in _done
  _doneIndex.insert(id);
  _done.push_back(std::move(id));
  // Beyond the limit the oldest ids go first, and a dropped id counts as unprocessed again. The
  // index entry is erased before pop_front because it is looked up by the front string.
  while (_done.size() > kMaxProcessed) {
    _doneIndex.erase(_done.front());
    _done.pop_front();
  }
  markMeta();
}

bool PcMessageStore::processed(const QString& controlId) const { return _doneIndex.contains(utf8(controlId)); }

// Moves the loaded ids into the list and its index and leaves an empty object as their
// placeholder. The file holds them oldest first, so the order of dropping survives a restart.
void PcMessageStore::takeDone() {
  _done.clear();
  _doneIndex.clear();
  auto member = _meta.find(kDone);
  if (member == _meta.end()) return;
  if (member->is_object()) {
    for (auto it = member->begin(); it != member->end(); ++it) {
      if (_doneIndex.insert(it.key()).second) _done.push_back(it.key());
    }
  }
  *member = Json::object();
}

// Works on a copy, so _meta keeps its empty placeholder. With ids a and b in _done the copy gets
// "done": {"a":1,"b":1}. takeDone and metaMember ensure that the placeholder is an object, which
// get_ref requires.
Json PcMessageStore::metaDocument() const {
  Json document = _meta;
  auto member = document.find(kDone);
  if (member != document.end()) {
    // The ids are distinct, so they go straight into the ordered map's storage instead of
    // through its linear duplicate check.
    auto& storage = static_cast<std::vector<std::pair<const std::string, Json>>&>(member->get_ref<Json::object_t&>());
    storage.reserve(_done.size());
    for (const std::string& id : _done) storage.emplace_back(id, 1);
  }
  return document;
}

// ---- marks and the timer ----

void PcMessageStore::markChat(const QString& chatKey) {
  _dirtyChats.insert(chatKey);
  // The recording is separate from _dirtyChats, which a flush empties, so it still knows every
  // chat marked since startMarks.
  if (_marks) _marks->chats.insert(chatKey);
  armTimer();
}

void PcMessageStore::markMeta() {
  _metaDirty = true;
  if (_marks) _marks->meta = true;
  armTimer();
}

// Begins a fresh recording and discards one that is still open.
void PcMessageStore::startMarks() { _marks = Marks{}; }

PcMessageStore::Marks PcMessageStore::takeMarks() {
  // Without an open recording the result is empty rather than an error.
  Marks taken = _marks.value_or(Marks{});
  _marks.reset();
  return taken;
}

// Adds the chat to an open recording only; it is neither marked dirty nor written because of this.
void PcMessageStore::noteChat(const QString& chatKey) {
  if (_marks) _marks->chats.insert(chatKey);
}

bool PcMessageStore::FlushFailures::touches(const std::set<QString>& dependsOn) const {
  // A failed folder or meta write counts against everyone. A failed chat counts only for those who
  // depend on it: failure of A does not touch {B}.
  if (all || meta) return true;
  for (const QString& chat : dependsOn) {
    if (chats.contains(chat)) return true;
  }
  return false;
}

void PcMessageStore::armTimer() {
  // A running timer is not restarted, so a steady stream of changes cannot keep putting the write
  // off.
  if (!_flushTimer.isActive()) _flushTimer.start();
}

QCoro::Task<> PcMessageStore::flushFromTimer() {
  // This runs detached with nobody to receive an exception, so it ends here.
  try {
    auto flushing = flush();
    co_await std::move(flushing);
  } catch (const std::exception&) {
    // Logged by the flush; the marks stay for the next one.
  }
}

// ---- files ----

QString PcMessageStore::ensureFolder() {
  // Remembers success to spare a directory call on every flush. A failed write or a wipe resets
  // it.
  if (!_folderReady) {
    if (!QDir().mkpath(_folder)) throw StateError("cannot create the message store folder");
    _folderReady = true;
  }
  return _folder;
}

QCoro::Task<> PcMessageStore::flush() {
  auto flushing = flushReporting();
  const FlushFailures failures = co_await std::move(flushing);
  // Turns the report into an exception for callers that need no detail; flushReporting gives the
  // failed parts themselves.
  if (failures.any()) throw StateError("message store flush failed");
}

QCoro::Task<PcMessageStore::FlushFailures> PcMessageStore::flushReporting() {
  auto task = _files.run([this, alive = _alive]() -> QCoro::Task<FlushFailures> {
    // The lambda may start after the store is destroyed, so the flag is checked before `this` is
    // used.
    if (!*alive) return nothingToReport();
    return flushMarked();
  });
  co_return co_await std::move(task);
}

QCoro::Task<PcMessageStore::FlushFailures> PcMessageStore::flushMarked() {
  // A local reference, because reading _alive through `this` would itself be invalid once the
  // store is gone.
  const std::shared_ptr<bool> alive = _alive;
  FlushFailures result;
  QString folder;
  try {
    // Done before any mark is taken, so a folder failure leaves all the marks in place for the
    // next flush.
    folder = ensureFolder();
  } catch (const StateError& error) {
    AppLog::write(QStringLiteral("message store: flush failed"), error.text());
    result.all = true;
    co_return result;
  }
  // wipe() raises this number. A write that fails after a wipe then does not mark its chat again,
  // since that chat's data was dropped on purpose.
  const quint64 generation = _generation;
  // The marks are taken and cleared before the first wait, so a change made during a write sets a
  // new mark and goes out with the next flush.
  const std::vector<QString> taken(_dirtyChats.begin(), _dirtyChats.end());
  _dirtyChats.clear();
  const bool metaTaken = std::exchange(_metaDirty, false);
  const QDir dir(folder);
  QStringList failures;

  for (const QString& chatKey : taken) {
    const QString name = fileName(chatKey);
    const QString path = dir.filePath(name);
    try {
      // Looked up at its turn, not when the marks were taken: the chat may have been changed or
      // cleared while earlier files were written.
      auto chat = _chats.find(chatKey);
      if (chat == _chats.end()) {
        if (QFileInfo::exists(path) && !QFile::remove(path)) throw StateError("cannot delete file");
        continue;
      }
      // The text is complete before the coroutine suspends, so records may change freely while the
      // worker writes.
      auto writing = writeProtected(path, chatDocument(chatKey, chat->second));
      co_await std::move(writing);
      if (!*alive) co_return result;
    } catch (const std::exception& error) {
      if (!*alive) co_return result;
      // Only the failed chat is marked again, and the loop goes on, so one bad file does not hold
      // back the others.
      if (_generation == generation) _dirtyChats.insert(chatKey);
      result.chats.insert(chatKey);
      failures << name + QStringLiteral(": ") + errorText(error);
    }
  }

  if (metaTaken) {
    try {
      // Built after the chat writes, so it includes meta changes made while they ran. Those
      // changes have also set the dirty flag again, which costs at most a repeated write.
      auto writing = writeProtected(dir.filePath(kMetaName), jsonBytes(metaDocument()));
      co_await std::move(writing);
      if (!*alive) co_return result;
    } catch (const std::exception& error) {
      if (!*alive) co_return result;
      if (_generation == generation) _metaDirty = true;
      result.meta = true;
      failures << kMetaName + QStringLiteral(": ") + errorText(error);
    }
  }

  if (!failures.isEmpty()) {
    _folderReady = false;  // the folder may have gone; the next flush makes it again
    AppLog::write(QStringLiteral("message store: flush failed"), failures.join(QStringLiteral("; ")));
  }
  co_return result;
}

// Waits for a flush no longer than `budget`. False means that time ran out, while the flush itself
// carries on; a failure within the time is rethrown.
QCoro::Task<bool> PcMessageStore::flushWithin(std::chrono::milliseconds budget) {
  auto outcome = std::make_shared<FlushOutcome>();
  // The store and outcome are parameters, not captures: parameters are kept in the coroutine's
  // frame, whereas captures would vanish with this lambda if the wait times out first.
  auto run = [](PcMessageStore* store, std::shared_ptr<FlushOutcome> outcome) -> QCoro::Task<> {
    try {
      auto flushing = store->flush();
      co_await std::move(flushing);
    } catch (...) {
      outcome->failure = std::current_exception();
    }
    outcome->finish();
  };
  detached(run(this, outcome));
  // The flush may have finished before returning here. Its signal would then be past, and waiting
  // would use up the whole budget.
  if (!outcome->done) {
    auto waiting = qCoro(outcome.get(), &FlushOutcome::finished, budget);
    co_await std::move(waiting);
  }
  if (!outcome->done) co_return false;
  if (outcome->failure) std::rethrow_exception(outcome->failure);
  co_return true;
}

// Memory is emptied at once, before the first wait, and the files follow through _files. The dirty
// marks go too, so no later flush writes the old chats back.
QCoro::Task<> PcMessageStore::wipe() {
  _flushTimer.stop();
  _chats.clear();
  _idIndex.clear();
  _dirtyChats.clear();
  _meta = Json::object();
  _done.clear();
  _doneIndex.clear();
  _metaDirty = false;
  ++_generation;
  auto task = _files.run([this, alive = _alive] { return *alive ? removeFolder() : nothing(); });
  co_await std::move(task);
}

QCoro::Task<> PcMessageStore::removeFolder() {
  // Reset before the removal is tried, so the next flush creates the folder again even if removal
  // stops halfway.
  _folderReady = false;
  QDir dir(_folder);
  if (dir.exists() && !dir.removeRecursively()) {
    AppLog::write(QStringLiteral("message store: wipe failed"));
    throw StateError("cannot delete the message store");
  }
  co_return;
}

QCoro::Task<> PcMessageStore::idle() {
  auto task = _files.idle();
  co_await std::move(task);
}

std::optional<Json> PcMessageStore::parseDocument(const QByteArray& plain) { return parseJson(plain); }

QCoro::Task<> PcMessageStore::load() {
  auto task = _files.run([this, alive = _alive] { return *alive ? loadFolder() : nothing(); });
  co_await std::move(task);
}

QCoro::Task<> PcMessageStore::loadFolder() {
  const std::shared_ptr<bool> alive = _alive;
  // The folder is captured by value, because the worker may still be running when the store is
  // destroyed.
  auto listing = runOnWorker([folder = _folder]() { return listFolder(folder); });
  const QStringList paths = co_await std::move(listing);
  if (!*alive) co_return;

  // One worker per file, all started before the first is awaited. Results travel behind a
  // pointer: awaiting a future copies its result.
  std::vector<QCoro::Task<std::shared_ptr<FileRead>>> reads;
  reads.reserve(static_cast<std::size_t>(paths.size()));
  for (const QString& path : paths) reads.push_back(runOnWorker([path]() { return readFile(path); }));
  std::vector<std::shared_ptr<FileRead>> files;
  files.reserve(reads.size());
  // Awaited in listing order, so `files` is in name order whichever worker finishes first. The
  // loop uses only locals, so one check of the flag after it is enough.
  for (auto& read : reads) {
    std::shared_ptr<FileRead> file = co_await std::move(read);
    files.push_back(std::move(file));
  }
  if (!*alive) co_return;

  // The old content is dropped only now that every file has been read, and nothing below waits, so
  // no other code on the event loop sees a half-loaded store.
  _chats.clear();
  _idIndex.clear();
  _meta = Json::object();
  std::size_t total = 0;
  for (const auto& file : files) total += file->records.size();
  _idIndex.reserve(total);
  for (auto& file : files) {
    if (file->meta) _meta = std::move(*file->meta);
    if (file->chatKey) {
      // If two chats hold the same id, the one whose file comes later in name order wins.
      for (QString& id : file->ids) _idIndex.insert_or_assign(std::move(id), *file->chatKey);
      _chats[*file->chatKey] = std::move(file->records);
    }
    if (!file->setAside.isEmpty()) {
      AppLog::write(QStringLiteral("message store: unreadable file set aside"), file->setAside);
    }
  }
  // Called even when no meta file was found, since it also clears the ids held before.
  takeDone();
}

// The "*.bin" files in name order. Temp files left by an interrupted write are removed: the
// target still holds the last completed write.
QStringList PcMessageStore::listFolder(const QString& folder) {
  QStringList paths;
  const QDir dir(folder);
  // A folder that does not exist yet counts as an empty store, not as an error.
  if (!dir.exists()) return paths;
  const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& entry : entries) {
    const QString name = entry.fileName();
    if (name.contains(QStringLiteral(".bin.tmp"))) {
      QFile::remove(entry.filePath());
    } else if (name.endsWith(QStringLiteral(".bin"))) {
      paths << entry.filePath();
    }
  }
  return paths;
}

// One file unprotected and parsed; an unreadable one is moved aside.
std::shared_ptr<PcMessageStore::FileRead> PcMessageStore::readFile(const QString& path) {
  auto result = std::make_shared<FileRead>();
  const QString name = QFileInfo(path).fileName();
  QString reason;
  // Every std::exception in here becomes a `setAside` text, so one damaged file does not make the
  // whole load fail.
  try {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw StateError("cannot read file");
    const QByteArray plain = dpapiUnprotect(file.readAll());
    std::optional<Json> parsedJson = parseJson(plain);
    if (!parsedJson) throw FormatError(QStringLiteral("not JSON"));
    Json parsed = std::move(*parsedJson);
    if (name == kMetaName) {
      if (!parsed.is_object()) throw FormatError(QStringLiteral("not an object"));
      result->meta = std::move(parsed);
      return result;
    }
    const std::string* chat = parsed.is_object() ? textMember(parsed, "chat") : nullptr;
    auto messages = parsed.is_object() ? parsed.find("messages") : parsed.end();
    if (!chat || messages == parsed.end() || !messages->is_array()) throw FormatError(QStringLiteral("wrong shape"));
    RecordList records;
    records.reserve(messages->size());
    std::vector<QString> ids;
    ids.reserve(messages->size());
    // All or nothing: the records gather in locals and reach `result` only after the last one has
    // passed, so a file set aside contributes no part of its chat. A record without a text id is
    // kept in the list but not indexed, so byId cannot find it.
    for (Json& record : *messages) {
      if (!record.is_object()) throw FormatError(QStringLiteral("wrong shape"));
      // The id is read before the record is moved on the next line.
      if (const std::string* id = textMember(record, "id")) ids.push_back(QString::fromStdString(*id));
      records.push_back(std::make_unique<Json>(std::move(record)));
    }
    result->chatKey = QString::fromStdString(*chat);
    result->records = std::move(records);
    result->ids = std::move(ids);
    return result;
  } catch (const std::exception& error) {
    reason = errorText(error);
  }
  const bool moved = !setFileAside(path).isEmpty();
  // A typical text is "meta.bin: not JSON", with " (could not move)" added when the file had to
  // stay where it was.
  result->setAside = name + QStringLiteral(": ") + reason + (moved ? QString() : QStringLiteral(" (could not move)"));
  return result;
}

}  // namespace bw

#include "pc_message_store.moc"
