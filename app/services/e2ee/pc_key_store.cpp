/*
 * Turns typed reads and writes of keys, sessions and held plaintexts into edits of one ordered
 * JSON tree, and that tree into an encrypted file. Methods that persist edit the tree first and
 * then call _save, which dumps it at once and queues the encryption and the atomic write on
 * _saving. Files are therefore written in call order, and several edits made before one _save land
 * together. Const readers look a section up without creating it; writers go through _map, which
 * does create it. load has to run before the first save, or the file would be replaced by a store
 * that lacks its content.
 */
#include "app/services/e2ee/pc_key_store.h"

#include <algorithm>

#include <QFile>
#include <sodium.h>

#include "app/services/core/app_log.h"
#include "app/services/core/dpapi.h"
#include "app/utils/atomic_file.h"
#include "app/utils/errors.h"
#include "app/utils/paths.h"

namespace bw {
namespace {

using e2ee::base64Decode;
using e2ee::base64Encode;
using e2ee::Bytes;

// JSON object keys are text, so numeric ids are stored in decimal; code that needs their value or
// order turns them back with std::stoll.
std::string key(int64_t id) { return std::to_string(id); }

// An absent key and a stored null both give nullopt, while a value such as a string makes get
// throw instead of passing for absent.
std::optional<int64_t> optionalInt(const nlohmann::ordered_json& data, const char* name) {
  auto it = data.find(name);
  if (it == data.end() || it->is_null()) return std::nullopt;
  return it->get<int64_t>();
}

// at throws when the field is missing and get_ref when it is not a string, so a damaged entry
// fails here instead of yielding an empty key.
Bytes decoded(const nlohmann::ordered_json& value, const char* name) {
  return base64Decode(value.at(name).get_ref<const std::string&>());
}

}  // namespace

PcKeyStore::PcKeyStore(QString path) : _path(std::move(path)) {}

QString PcKeyStore::path() const {
  return _path.isEmpty() ? appSupportPath(QStringLiteral("e2ee_v1.bin")) : _path;
}

QCoro::Task<> PcKeyStore::load() {
  if (loaded) co_return;
  // Set before any step can fail, so a later call returns at once and cannot replace changes made
  // in memory with the file's older content.
  loaded = true;
  QString file;
  try {
    // Resolving the default folder can throw. The store then works from memory, and a later save
    // can still reach the disk because it resolves the path anew.
    file = path();
  } catch (const std::exception& e) {
    AppLog::write(QStringLiteral("[e2ee] key store folder unavailable"), errorText(e));
    co_return;
  }
  if (!QFile::exists(file)) co_return;
  try {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) throw StateError("cannot read file");
    const QByteArray plain = dpapiUnprotect(in.readAll());
    Json parsed = Json::parse(plain.toStdString());
    if (!parsed.is_object()) throw StateError("not a JSON object");
    data = std::move(parsed);
    // Runs inside the try, after data was replaced: if an entry makes it throw, the handler
    // empties data again and the file is set aside like one that failed to parse. What it drops
    // leaves the disk with the next save.
    dropStaleHeld(Instant::nowUtc());
  } catch (const std::exception&) {
    // Kept for inspection instead of being overwritten by the next save. The error is not logged:
    // a parse error quotes the decrypted text, which holds private keys.
    const QString aside = setFileAside(file, QStringLiteral(".corrupt"));
    AppLog::write(aside.isEmpty() ? QStringLiteral("[e2ee] key store unreadable; could not set it aside")
                                  : QStringLiteral("[e2ee] key store unreadable; set aside as ") + aside);
    data = Json::object();
  }
}

QCoro::Task<> PcKeyStore::wipe() {
  // Cleared before the wait, so a save queued from here on no longer holds the old keys; saves
  // already queued still carry their old snapshots.
  data = Json::object();
  try {
    // The file is removed only once the queue is idle: a queued save that ran after the removal
    // would write the old keys back.
    auto pending = _saving.idle();
    co_await std::move(pending);
    QFile::remove(path());
  } catch (...) {
  }
}

QCoro::Task<> PcKeyStore::flush() {
  auto pending = _saving.idle();
  co_await std::move(pending);
  // Only the latest result counts, because each snapshot holds the whole store: if save 1 fails
  // and save 2 succeeds, the change of save 1 reached the disk with save 2.
  if (_lastSaveFailed) throw KeyStoreSaveError();
}

QCoro::Task<> PcKeyStore::save() { return _save(); }

// A QCoro task runs up to its first suspension as soon as it is called, so the dump happens during
// the call even if the caller awaits the task later. The setters can therefore return _save()
// directly, and their reference parameters are no longer needed once they return.
QCoro::Task<> PcKeyStore::_save() {
  // The snapshot is taken now, before anything waits.
  QByteArray snapshot = QByteArray::fromStdString(data.dump());
  // The closure owns its snapshot, so edits made while it waits in the queue belong to a later
  // save. The path lookup and the encryption happen when its turn comes.
  auto step = [this, snapshot = std::move(snapshot)]() -> QCoro::Task<> {
    try {
      writeFileAtomically(path(), dpapiProtect(snapshot));
      _lastSaveFailed = false;
    } catch (const std::exception& e) {
      // Recorded as well as thrown: the exception reaches whoever awaits this save, and the flag
      // lets flush report the failure to another caller.
      _lastSaveFailed = true;
      AppLog::write(QStringLiteral("[e2ee] key store save failed"), errorText(e));
      throw KeyStoreSaveError();
    }
    co_return;
  };
  auto queued = _saving.run(std::move(step));
  co_await std::move(queued);
}

// Returns a reference into data. ordered_json keeps its members in a vector, so adding a new
// top-level key may move them and leave the reference dangling; finish using it before such an
// insertion. A value that is not an object is replaced by an empty one.
PcKeyStore::Json& PcKeyStore::_map(const char* name) {
  Json& value = data[name];
  if (!value.is_object()) value = Json::object();
  return value;
}

// A held entry is {"p": plaintext, "at": UTC time, ["chat": chat key]}; an older file may hold the
// bare plaintext.
void PcKeyStore::holdPlaintext(const std::string& key, const QString& plaintext, const Instant& at) {
  Json& held = _map("held");
  // Erased first because ordered_json keeps insertion order: assigning to an existing key would
  // leave it at its old place, whereas now the entry goes to the end and begin() stays the one
  // held longest.
  held.erase(key);
  held[key] = Json{{"p", plaintext.toStdString()}, {"at", at.toUtc().toIso8601().toStdString()}};
  // A call adds at most one entry, so removing one is enough: at 2001 the first goes and 2000
  // remain.
  if (held.size() > kMaxHeld) {
    held.erase(held.begin());
    AppLog::write(QStringLiteral("[e2ee] too many undelivered plaintexts; the oldest was dropped"));
  }
}

// Reads both forms of entry. A malformed one counts as not held and gives nullopt instead of an
// error.
std::optional<QString> PcKeyStore::heldPlaintext(const std::string& key) const {
  const auto held = data.find("held");
  if (held == data.end() || !held->is_object()) return std::nullopt;
  const auto it = held->find(key);
  if (it == held->end()) return std::nullopt;
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  if (!it->is_object()) return std::nullopt;
  const auto text = it->find("p");
  if (text == it->end() || !text->is_string()) return std::nullopt;
  return QString::fromStdString(text->get<std::string>());
}

// An unknown key is ignored, not created, and a bare text entry has no place for a chat, so it
// stays untagged.
void PcKeyStore::tagHeld(const std::string& key, const QString& chatKey) {
  auto held = data.find("held");
  if (held == data.end() || !held->is_object()) return;
  const auto it = held->find(key);
  if (it != held->end() && it->is_object()) (*it)["chat"] = chatKey.toStdString();
}

void PcKeyStore::releaseChat(const QString& chatKey) {
  auto held = data.find("held");
  if (held == data.end() || !held->is_object()) return;
  const std::string wanted = chatKey.toStdString();
  for (auto it = held->begin(); it != held->end();) {
    // An entry without a tag compares as an empty chat key, so deleting a named chat leaves it in
    // place.
    const bool ofChat = it->is_object() && it->value("chat", std::string()) == wanted;
    it = ofChat ? held->erase(it) : std::next(it);
  }
}

void PcKeyStore::dropStaleHeld(const Instant& now) {
  auto held = data.find("held");
  if (held == data.end() || !held->is_object()) return;
  // 30 days are 2,592,000,000,000 microseconds. The comparison below is strict, so an entry of
  // exactly that age stays, and one dated in the future has a negative age and stays too.
  const std::int64_t limit = std::chrono::duration_cast<std::chrono::microseconds>(kHeldLifetime).count();
  std::size_t dropped = 0;
  for (auto it = held->begin(); it != held->end();) {
    // Wrapped before its time is read, because value() throws on anything but an object.
    if (!it->is_object()) {
      // An entry of an older file starts its time now.
      *it = Json{{"p", it->is_string() ? it->get<std::string>() : std::string()},
                 {"at", now.toUtc().toIso8601().toStdString()}};
    }
    const auto at = Instant::parse(QString::fromStdString(it->value("at", std::string())));
    if (!at || now.microsSinceEpoch() - at->microsSinceEpoch() > limit) {
      it = held->erase(it);
      ++dropped;
    } else {
      ++it;
    }
  }
  if (dropped > 0) {
    AppLog::write(QStringLiteral("[e2ee] dropped %1 undelivered plaintexts held past their time").arg(dropped));
  }
}

void PcKeyStore::releasePlaintext(const std::string& key) {
  auto held = data.find("held");
  if (held != data.end() && held->is_object()) held->erase(key);
}

bool PcKeyStore::hasIdentity() const { return data.contains("identity"); }

std::optional<QString> PcKeyStore::pcId() const {
  auto it = data.find("pcId");
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

QCoro::Task<> PcKeyStore::setPcId(QString pcId) {
  data["pcId"] = pcId.toStdString();
  return _save();
}

// Throws when there is no identity, so callers test hasIdentity first; that test looks only for
// the key's presence, and malformed fields still fail here.
e2ee::LocalIdentity PcKeyStore::loadIdentity() const {
  const Json& id = data.at("identity");
  e2ee::LocalIdentity identity;
  identity.keyPair = e2ee::DhKeyPair(decoded(id, "priv"), decoded(id, "pub"));
  identity.registrationId = id.at("reg").get<int>();
  return identity;
}

QCoro::Task<> PcKeyStore::saveIdentity(const e2ee::LocalIdentity& identity) {
  data["identity"] = Json{{"priv", base64Encode(identity.keyPair.priv)},
                          {"pub", base64Encode(identity.keyPair.pub)},
                          {"reg", identity.registrationId}};
  return _save();
}

int PcKeyStore::newRegistrationId() {
  if (sodium_init() < 0) throw StateError("libsodium unavailable");
  // randombytes_uniform gives 0 to 16379 evenly, so the id lies between 1 and 16380 and is never
  // 0.
  return static_cast<int>(randombytes_uniform(16380)) + 1;
}

std::optional<std::string> PcKeyStore::loadSessionJson(const QString& address) const {
  auto sessions = data.find("sessions");
  if (sessions == data.end() || !sessions->is_object()) return std::nullopt;
  auto it = sessions->find(address.toStdString());
  if (it == sessions->end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

// Rebuilds the record from its stored text on each call, so advancing it changes nothing in the
// store until setSession or storeSession puts it back.
std::optional<e2ee::SessionRecord> PcKeyStore::loadSession(const QString& address) const {
  auto text = loadSessionJson(address);
  if (!text) return std::nullopt;
  return e2ee::SessionRecord::fromJson(*text);
}

QCoro::Task<> PcKeyStore::storeSession(const QString& address, const e2ee::SessionRecord& record) {
  setSession(address, record);
  return _save();
}

void PcKeyStore::setSession(const QString& address, const e2ee::SessionRecord& record) {
  _map("sessions")[address.toStdString()] = record.toJson();
}

void PcKeyStore::setPeerIdentity(const QString& address, const Bytes& peerKey) {
  _map("peers")[address.toStdString()] = base64Encode(peerKey);
}

void PcKeyStore::dropOneTimePreKey(int64_t id) { _map("opk").erase(key(id)); }

std::optional<Bytes> PcKeyStore::peerIdentity(const QString& address) const {
  auto peers = data.find("peers");
  if (peers == data.end() || !peers->is_object()) return std::nullopt;
  auto it = peers->find(address.toStdString());
  if (it == peers->end() || it->is_null()) return std::nullopt;
  return base64Decode(it->get_ref<const std::string&>());
}

QCoro::Task<> PcKeyStore::savePeerIdentity(const QString& address, const Bytes& peerKey) {
  setPeerIdentity(address, peerKey);
  return _save();
}

std::optional<std::pair<e2ee::DhKeyPair, Bytes>> PcKeyStore::loadSignedPreKey(int64_t id) const {
  auto spk = data.find("spk");
  if (spk == data.end() || !spk->is_object()) return std::nullopt;
  auto it = spk->find(key(id));
  if (it == spk->end()) return std::nullopt;
  return std::make_pair(e2ee::DhKeyPair(decoded(*it, "priv"), decoded(*it, "pub")), decoded(*it, "sig"));
}

QCoro::Task<> PcKeyStore::storeSignedPreKey(int64_t id, const e2ee::DhKeyPair& pair, const Bytes& signature,
                                            Instant at) {
  _map("spk")[key(id)] = Json{{"priv", base64Encode(pair.priv)},
                              {"pub", base64Encode(pair.pub)},
                              {"sig", base64Encode(signature)},
                              {"at", at.toIso8601().toStdString()}};
  // Part of the same snapshot as the key pair, so this save cannot name a current prekey without
  // holding its private half. The previous key stays under spk until removeSignedPreKey is called
  // for it.
  data["spkCurrent"] = id;
  return _save();
}

QCoro::Task<> PcKeyStore::removeSignedPreKey(int64_t id) {
  // Leaves spkCurrent, spkPublished and the retirement list alone; the list is changed only
  // through setRetiredSignedPreKeys.
  _map("spk").erase(key(id));
  return _save();
}

std::optional<int64_t> PcKeyStore::currentSignedPreKeyId() const { return optionalInt(data, "spkCurrent"); }
std::optional<int64_t> PcKeyStore::publishedSignedPreKeyId() const { return optionalInt(data, "spkPublished"); }

QCoro::Task<> PcKeyStore::setPublishedSignedPreKeyId(int64_t id) {
  data["spkPublished"] = id;
  return _save();
}

std::optional<Instant> PcKeyStore::currentSignedPreKeyCreatedAt() const {
  const auto current = currentSignedPreKeyId();
  if (!current) return std::nullopt;
  auto spk = data.find("spk");
  if (spk == data.end() || !spk->is_object()) return std::nullopt;
  auto entry = spk->find(key(*current));
  if (entry == spk->end() || !entry->is_object()) return std::nullopt;
  auto at = entry->find("at");
  if (at == entry->end() || !at->is_string()) return std::nullopt;
  return Instant::parse(QString::fromStdString(at->get<std::string>()));
}

std::map<int64_t, Instant> PcKeyStore::retiredSignedPreKeys() const {
  std::map<int64_t, Instant> result;
  auto retired = data.find("spkRetired");
  if (retired == data.end() || !retired->is_object()) return result;
  for (const auto& [id, at] : retired->items()) {
    auto when = Instant::parse(QString::fromStdString(at.get<std::string>()));
    // An unreadable time fails the whole read, since skipping the entry would hide a retired key
    // from the caller.
    if (!when) throw FormatError(QStringLiteral("bad retirement time"));
    result.emplace(std::stoll(id), *when);
  }
  return result;
}

QCoro::Task<> PcKeyStore::setRetiredSignedPreKeys(const std::map<int64_t, Instant>& retired) {
  // Built from nothing, so an id absent from `retired` leaves the list, while its key under spk is
  // untouched.
  Json map = Json::object();
  for (const auto& [id, at] : retired) map[key(id)] = at.toIso8601().toStdString();
  data["spkRetired"] = std::move(map);
  return _save();
}

std::optional<e2ee::DhKeyPair> PcKeyStore::loadOneTimePreKey(int64_t id) const {
  auto opk = data.find("opk");
  if (opk == data.end() || !opk->is_object()) return std::nullopt;
  auto it = opk->find(key(id));
  if (it == opk->end()) return std::nullopt;
  return e2ee::DhKeyPair(decoded(*it, "priv"), decoded(*it, "pub"));
}

QCoro::Task<> PcKeyStore::storeOneTimePreKeys(const std::vector<std::pair<int64_t, e2ee::DhKeyPair>>& keys,
                                              int64_t nextId) {
  Json& opk = _map("opk");
  for (const auto& [id, pair] : keys) {
    opk[key(id)] = Json{{"priv", base64Encode(pair.priv)}, {"pub", base64Encode(pair.pub)}};
  }
  // Shares the snapshot with the new keys, so the counter on disk moves together with them. It is
  // set after the loop because adding this member to data may move the object that opk refers to.
  data["opkNext"] = nextId;
  return _save();
}

QCoro::Task<> PcKeyStore::removeOneTimePreKey(int64_t id) {
  dropOneTimePreKey(id);
  return _save();
}

QCoro::Task<> PcKeyStore::pruneOneTimePreKeys() {
  Json& opk = _map("opk");
  if (opk.size() <= kMaxOneTimePreKeys) co_return;
  std::vector<int64_t> ids;
  for (const auto& [id, value] : opk.items()) ids.push_back(std::stoll(id));
  // Sorted as numbers: as text, 10 would come before 9 and a newer key could be removed in place
  // of an older one.
  std::sort(ids.begin(), ids.end());
  // With 350 ids, i runs from 0 to 49 and the 300 highest stay.
  for (size_t i = 0; i + kMaxOneTimePreKeys < ids.size(); ++i) opk.erase(key(ids[i]));
  auto saving = _save();
  co_await std::move(saving);
}

// Numbering starts at 1 while no batch has been stored.
int64_t PcKeyStore::nextOneTimePreKeyId() const { return optionalInt(data, "opkNext").value_or(1); }

}  // namespace bw
