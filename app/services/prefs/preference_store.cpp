/*
 * Holds the preferences as one JSON object in memory and writes it whole to its file. Getters and
 * setters alike go through values(), which loads the file on first use. A setter changes the
 * object first and then waits for save(), so readers see the new value before it is on disk.
 */
#include "app/services/prefs/preference_store.h"

#include "app/services/core/app_log.h"
#include "app/utils/atomic_file.h"
#include "app/utils/errors.h"
#include "app/utils/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace bw {
namespace {

using Json = nlohmann::ordered_json;

std::string keyOf(const QString& key) { return key.toStdString(); }

std::unique_ptr<PreferenceStore>& sharedStore() {
  static std::unique_ptr<PreferenceStore> store;
  return store;
}

}  // namespace

PreferenceStore& PreferenceStore::instance() {
  auto& store = sharedStore();
  // The path is worked out once, at the first call; a later change of the folder has no effect
  // until resetForTests().
  if (!store) store = std::make_unique<PreferenceStore>(QDir(appSupportDir()).filePath(QStringLiteral("preferences.json")));
  return *store;
}

void PreferenceStore::resetForTests() { sharedStore().reset(); }

PreferenceStore::PreferenceStore(QString path) : _path(std::move(path)) {}

const Json& PreferenceStore::values() {
  if (_values) return *_values;
  // Set before the file is looked at, so _values holds an object after this call even when the
  // file is missing or damaged. remove() and set() call values() for just that and then use
  // _values directly.
  _values = Json::object();
  QFile file(_path);
  if (!file.exists()) return *_values;
  if (file.open(QIODevice::ReadOnly)) {
    // The last argument turns parse exceptions off. Broken text gives a discarded value, which is
    // no object and so ends below like valid JSON of another kind, such as [1].
    Json parsed = Json::parse(file.readAll().toStdString(), nullptr, false);
    file.close();
    if (parsed.is_object()) {
      _values = std::move(parsed);
      return *_values;
    }
  }
  // Keep the damaged file for inspection instead of overwriting it with the next change.
  setFileAside(_path);
  AppLog::write(QStringLiteral("preferences unreadable, set aside"));
  return *_values;
}

QCoro::Task<std::optional<QString>> PreferenceStore::getString(const QString& key) {
  const Json& all = values();
  auto it = all.find(keyOf(key));
  if (it == all.end() || !it->is_string()) co_return std::nullopt;
  co_return QString::fromStdString(it->get<std::string>());
}

QCoro::Task<std::optional<bool>> PreferenceStore::getBool(const QString& key) {
  const Json& all = values();
  auto it = all.find(keyOf(key));
  if (it == all.end() || !it->is_boolean()) co_return std::nullopt;
  co_return it->get<bool>();
}

QCoro::Task<std::optional<qint64>> PreferenceStore::getInt(const QString& key) {
  const Json& all = values();
  auto it = all.find(keyOf(key));
  // A number stored with a fraction part, even 3.0, is no integer and reads as absent.
  if (it == all.end() || !it->is_number_integer()) co_return std::nullopt;
  co_return it->get<qint64>();
}

QCoro::Task<std::optional<QStringList>> PreferenceStore::getStringList(const QString& key) {
  const Json& all = values();
  auto it = all.find(keyOf(key));
  if (it == all.end() || !it->is_array()) co_return std::nullopt;
  QStringList list;
  for (const Json& item : *it) {
    // One element of another type makes the whole list absent: ["a", 1] gives none, not ["a"].
    if (!item.is_string()) co_return std::nullopt;
    list << QString::fromStdString(item.get<std::string>());
  }
  co_return list;
}

QCoro::Task<QStringList> PreferenceStore::keys() {
  QStringList list;
  for (const auto& [key, value] : values().items()) list << QString::fromStdString(key);
  co_return list;
}

QCoro::Task<> PreferenceStore::setString(const QString& key, const QString& value) {
  co_await set(key, value.toStdString());
}

QCoro::Task<> PreferenceStore::setBool(const QString& key, bool value) { co_await set(key, value); }

QCoro::Task<> PreferenceStore::setInt(const QString& key, qint64 value) { co_await set(key, value); }

QCoro::Task<> PreferenceStore::setStringList(const QString& key, const QStringList& value) {
  Json list = Json::array();
  for (const QString& item : value) list.push_back(item.toStdString());
  co_await set(key, std::move(list));
}

QCoro::Task<> PreferenceStore::remove(const QString& key) {
  values();
  // Removing a key that is not there changes nothing, so no write is made.
  if (_values->erase(keyOf(key)) == 0) co_return;
  co_await save();
}

QCoro::Task<> PreferenceStore::set(const QString& key, Json value) {
  values();
  (*_values)[keyOf(key)] = std::move(value);
  co_await save();
}

QCoro::Task<> PreferenceStore::save() {
  // The snapshot is taken when the save runs, so a burst of changes ends in the latest state.
  auto write = [this]() -> QCoro::Task<> {
    // The folder may not exist before the first save; mkpath also succeeds when it does.
    QDir().mkpath(QFileInfo(_path).absolutePath());
    writeFileAtomically(_path, QByteArray::fromStdString(_values->dump()));
    co_return;
  };
  // Saves run one after another. When a=1 and then a=2 are set before the first write starts, both
  // writes hold a=2.
  auto saved = _saves.run(std::move(write));
  co_await std::move(saved);
}

}  // namespace bw
