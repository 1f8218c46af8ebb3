#pragma once
// Media tests against the service double: blobs put on its media host, short transfer limits,
// and the recorded requests and connection counts.

#include <QFile>
#include <gtest/gtest.h>

#include "app/services/media/transfer_timing.h"
#include "tests/support/qt_test.h"
#include "tests/support/service_double.h"

namespace bw::test {

class MediaTest : public ::testing::Test {
 protected:
  using Json = nlohmann::ordered_json;
  void SetUp() override { service().reset(); }

  static ServiceDouble& service() { return ServiceDouble::instance(); }

  // Back-offs in milliseconds and no hedging unless a test asks for it. The watchdogs stay at
  // seconds: a loaded CI machine can pause a healthy transfer for hundreds of milliseconds.
  static TransferTiming fastTiming() {
    using std::chrono::milliseconds;
    TransferTiming t;
    t.watchdogTick = milliseconds(50);
    t.downloadFirstByte = milliseconds(5000);
    t.downloadSilence = milliseconds(5000);
    t.uploadSilence = milliseconds(5000);
    t.uploadReply = milliseconds(8000);
    t.backoffUnit = milliseconds(10);
    t.hedgeTick = milliseconds(50);
    t.hedgeFirst = milliseconds(60000);
    t.hedgeFloor = milliseconds(60000);
    return t;
  }

  // For tests that script a stall: the watchdog fires within a few seconds, still well above the
  // pauses a loaded machine gives a healthy transfer.
  static TransferTiming stallTiming() {
    using std::chrono::milliseconds;
    TransferTiming t = fastTiming();
    t.downloadFirstByte = milliseconds(2000);
    t.downloadSilence = milliseconds(2000);
    t.uploadSilence = milliseconds(2000);
    t.uploadReply = milliseconds(3000);
    return t;
  }

  static QByteArray pattern(qsizetype n, int seed = 1) {
    QByteArray out(n, Qt::Uninitialized);
    quint32 x = 2463534242u + quint32(seed);
    for (qsizetype i = 0; i < n; ++i) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      out[i] = char(x & 0xFF);
    }
    return out;
  }

  // Puts `data` on the media host as /media/<id>; gives its address.
  QUrl putMedia(const QString& id, const QByteArray& data) {
    service().control(QStringLiteral("media"),
                      Json{{"id", id.toStdString()}, {"dataBase64", data.toBase64().toStdString()}});
    return QUrl(service().mediaHost().toString() + QStringLiteral("/media/") + id);
  }

  void scriptRange(const QString& id, const Json& faults) { service().script(QStringLiteral("RANGE /media/") + id, faults); }
  void scriptGet(const QString& id, const Json& replies) { service().script(QStringLiteral("GET /media/") + id, replies); }

  // The Range headers of the recorded GETs of /media/<id>, in arrival order.
  std::vector<std::string> rangesAsked(const QString& id) {
    std::vector<std::string> out;
    for (const auto& r : service().requests()) {
      if (r["method"] == "GET" && r["path"] == ("/media/" + id).toStdString()) {
        auto it = r["headers"].find("range");
        out.push_back(it == r["headers"].end() ? "<none>" : it->get<std::string>());
      }
    }
    return out;
  }

  Json connections() { return service().control(QStringLiteral("connections")); }

  static QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
  }
  static QString scratch(const QString& name) { return testRoot() + QStringLiteral("/") + name; }
};

}  // namespace bw::test
