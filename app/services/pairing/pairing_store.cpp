/*
 * Keeps the pairing result on disk as JSON encrypted with dpapiProtect. save() and load() must
 * agree on the five members token, userId, pcId, d2p and p2d, with the two keys in base64. load()
 * answers none for every failure it meets, but moves a file aside only when its content was read
 * and could not be understood. clear() removes both the file and that moved copy.
 */
#include "app/services/pairing/pairing_store.h"

#include <QFile>
#include <nlohmann/json.hpp>

#include "app/services/core/app_log.h"
#include "app/services/core/dpapi.h"
#include "app/utils/atomic_file.h"
#include "app/utils/errors.h"
#include "app/utils/paths.h"

namespace bw {

namespace {
// Shared by load() and clear(), so that clear() looks for the name load() asks for.
const QString kAsideSuffix = QStringLiteral(".corrupt");
}  // namespace

PairingData::~PairingData() {
  e2ee::wipe(d2p);
  e2ee::wipe(p2d);
}

PairingStore::PairingStore(QString path) : _path(std::move(path)) {}

// Resolved at each call, not in the constructor, so a failing lookup of the support folder shows
// up in load(), save() or clear().
QString PairingStore::path() const {
  return _path.isEmpty() ? appSupportPath(QStringLiteral("pairing_v1.bin")) : _path;
}

QCoro::Task<std::optional<PairingData>> PairingStore::load() {
  QString file;
  try {
    file = path();
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  if (!QFile::exists(file)) co_return std::nullopt;
  QByteArray blob;
  {
    // The inner block closes the file before the code below may rename it; Windows refuses to
    // rename a file that is held open this way.
    QFile in(file);
    // readAll() returns what it got even when the disk fails midway, so the error state is checked
    // too. Otherwise a cut-off blob would pass for a damaged file.
    const bool read = in.open(QIODevice::ReadOnly) && [&] {
      blob = in.readAll();
      return in.error() == QFileDevice::NoError;
    }();
    if (!read) {
      // A passing failure of the disk says nothing about the file: it stays for the next start.
      AppLog::write(QStringLiteral("pairing file could not be read"), in.errorString());
      co_return std::nullopt;
    }
  }
  try {
    const QByteArray plain = dpapiUnprotect(blob);
    const auto json = nlohmann::ordered_json::parse(plain.toStdString());
    auto text = [&](const char* key) { return QString::fromStdString(json.at(key).get<std::string>()); };
    PairingData data;
    data.token = text("token");
    data.userId = text("userId");
    data.pcId = text("pcId");
    data.d2p = e2ee::base64Decode(json.at("d2p").get_ref<const std::string&>());
    data.p2d = e2ee::base64Decode(json.at("p2d").get_ref<const std::string&>());
    co_return data;
  } catch (const std::exception&) {
    // Set aside, so that the next pairing never overwrites it unseen. The error is not logged: a
    // parse error quotes the decrypted text.
    const QString aside = setFileAside(file, kAsideSuffix);
    AppLog::write(aside.isEmpty() ? QStringLiteral("pairing file unreadable; could not set it aside")
                                  : QStringLiteral("pairing file unreadable; set aside as ") + aside);
  }
  co_return std::nullopt;
}

QCoro::Task<> PairingStore::save(PairingData data) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["token"] = data.token.toStdString();
  json["userId"] = data.userId.toStdString();
  json["pcId"] = data.pcId.toStdString();
  json["d2p"] = e2ee::base64Encode(data.d2p);
  json["p2d"] = e2ee::base64Encode(data.p2d);
  std::string text = json.dump();
  QByteArray plain = QByteArray::fromStdString(text);
  // `plain` is a separate copy, so the string can be overwritten at once; `plain` follows as soon
  // as it is encrypted. Both hold the token and keys in readable form.
  std::fill(text.begin(), text.end(), '\0');
  const QByteArray blob = dpapiProtect(plain);
  plain.fill('\0');
  writeFileAtomically(path(), blob);
  co_return;
}

QCoro::Task<> PairingStore::clear() {
  try {
    const QString file = path();
    QFile::remove(file);
    // A copy set aside as unreadable may still hold the token.
    QFile::remove(file + kAsideSuffix);
  } catch (...) {
  }
  co_return;
}

}  // namespace bw
