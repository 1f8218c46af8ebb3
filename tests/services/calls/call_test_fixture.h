#pragma once
// Calls against real peers: the service double for TURN credentials, coturn on loopback, and
// the far end as a second engine of ours or the Node peer (tests/call_peer, on @roamhq/wrtc).

#include <atomic>
#include <cmath>
#include <memory>

#include <QNetworkAccessManager>
#include <QProcess>
#include <gtest/gtest.h>

#include "app/services/api/api_client.h"
#include "app/services/calls/call_service.h"
#include "app/services/calls/link_quality.h"
#include "tests/services/calls/call_media.h"
#include "tests/services/calls/turn_relay.h"
#include "tests/support/qt_test.h"
#include "tests/support/service_double.h"

namespace bw::test {

using Json = nlohmann::ordered_json;

// The Node peer: JSON lines both ways.
class NodePeer : public QObject {
 public:
  NodePeer();
  ~NodePeer() override;
  void send(const Json& message);
  // The next event of that kind, waiting for it; throws TimedOut.
  Json next(const std::string& event, std::chrono::milliseconds timeout = 20s);
  Json stats() {
    send({{"cmd", "stats"}});
    return next("stats");
  }
  std::function<void(const Json& candidate)> onCandidate;
  // While held, candidates wait in arrival order, as a relay would deliver them after the answer
  // that came before them.
  void holdCandidates(bool hold);
  std::string iceState;

 private:
  void read();
  QProcess _process;
  QByteArray _buffer;
  std::vector<Json> _events;
  std::vector<Json> _heldCandidates;
  bool _hold = false;
};

class CallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // An engine of ours whose network layer also uses loopback.
  static std::shared_ptr<calls::CallEngine> makeEngine(std::shared_ptr<ToneAudio> audio,
                                                        std::function<void(const char*)> onBlockingCall = {});
  std::unique_ptr<CallService> makeService(std::shared_ptr<calls::CallEngine> engine);
  static bool connected(const std::string& state) { return state == "connected" || state == "completed"; }

  static ServiceDouble& service() { return ServiceDouble::instance(); }
  static TurnRelay& relay() { return *sRelay; }

  std::unique_ptr<QNetworkAccessManager> network;
  std::unique_ptr<ApiClient> api;
  std::vector<std::string> signalled;  // every candidate line given to the far end

 private:
  static inline std::unique_ptr<TurnRelay> sRelay;
};

}  // namespace bw::test
