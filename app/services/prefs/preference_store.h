#pragma once
// The per-user key-value preferences: one JSON object in "preferences.json" in the
// application-support folder. Keys are case-sensitive (they carry ids). Reads are answered from
// memory after the first load; every change rewrites the file atomically on one chain.

#include <optional>

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/utils/serial_queue.h"

namespace bw {

class PreferenceStore {
 public:
  // The process-wide store in the application-support folder.
  static PreferenceStore& instance();

  explicit PreferenceStore(QString path);

  // A value of another type than asked reads as absent.
  QCoro::Task<std::optional<QString>> getString(const QString& key);
  QCoro::Task<std::optional<bool>> getBool(const QString& key);
  QCoro::Task<std::optional<qint64>> getInt(const QString& key);
  QCoro::Task<std::optional<QStringList>> getStringList(const QString& key);
  QCoro::Task<QStringList> keys();

  // Each finishes once the change is on disk; a failed write throws StateError, and the value
  // stays set in memory for this run.
  QCoro::Task<> setString(const QString& key, const QString& value);
  QCoro::Task<> setBool(const QString& key, bool value);
  QCoro::Task<> setInt(const QString& key, qint64 value);
  QCoro::Task<> setStringList(const QString& key, const QStringList& value);
  QCoro::Task<> remove(const QString& key);

  // Forgets the loaded values and the path of the process-wide store (tests move the folder).
  static void resetForTests();

 private:
  const nlohmann::ordered_json& values();
  QCoro::Task<> set(const QString& key, nlohmann::ordered_json value);
  QCoro::Task<> save();

  QString _path;
  std::optional<nlohmann::ordered_json> _values;
  SerialQueue _saves;
};

}  // namespace bw
