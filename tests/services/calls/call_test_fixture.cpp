/*
 * Runs the far end as a Node process and sets up the relay, network and services that the call
 * tests share. Commands go to the process as one JSON object a line; its output is split into
 * lines, where candidates and connection states are handled on arrival and other events queue up
 * until next() asks for them. The relay lives for a whole suite, the API client and the cached
 * credentials for one test.
 */
#include "tests/services/calls/call_test_fixture.h"

#include <QDateTime>

namespace bw::test {

NodePeer::NodePeer() {
  // Keeps the error output apart, so it cannot get in between the JSON lines.
  _process.setProcessChannelMode(QProcess::SeparateChannels);
  connect(&_process, &QProcess::readyReadStandardOutput, this, &NodePeer::read);
  _process.start(QStringLiteral("node"), {QStringLiteral(BW_CALL_PEER_JS)});
  if (!_process.waitForStarted(5000)) throw std::runtime_error("node did not start");
}

NodePeer::~NodePeer() {
  if (_process.state() == QProcess::Running) {
    send({{"cmd", "stop"}});
    // Asks first and kills after three seconds. The second wait lets a killed process end before
    // the QProcess is destroyed.
    if (!_process.waitForFinished(3000)) _process.kill();
    _process.waitForFinished(2000);
  }
}

void NodePeer::send(const Json& message) { _process.write(QByteArray::fromStdString(message.dump() + "\n")); }

void NodePeer::read() {
  // A read can stop in the middle of a line: after {"ev":"re only the later ady"} with its newline
  // completes the event. The rest stays in the buffer until then.
  _buffer += _process.readAllStandardOutput();
  int end;
  while ((end = _buffer.indexOf('\n')) >= 0) {
    const QByteArray line = _buffer.left(end);
    _buffer.remove(0, end + 1);
    Json event = Json::parse(line.toStdString(), nullptr, false);
    if (!event.is_object()) continue;
    if (event["ev"] == "candidate") {
      if (_hold) _heldCandidates.push_back(event);
      else if (onCandidate) onCandidate(event);
    } else if (event["ev"] == "ice") {
      iceState = event["state"].get<std::string>();
    } else {
      _events.push_back(std::move(event));
    }
  }
}

void NodePeer::holdCandidates(bool hold) {
  _hold = hold;
  if (hold) return;
  // Moved out first, so a callback that leads to holding again does not change the list being
  // walked.
  std::vector<Json> held = std::move(_heldCandidates);
  _heldCandidates.clear();
  for (const Json& c : held)
    if (onCandidate) onCandidate(c);
}

// Events of other kinds stay queued in their order. An error queued ahead of the wanted event ends
// the wait with an exception instead of a timeout.
Json NodePeer::next(const std::string& event, std::chrono::milliseconds timeout) {
  Json found;
  const bool got = waitUntil([&] {
    for (auto it = _events.begin(); it != _events.end(); ++it) {
      if ((*it)["ev"] == "error") throw std::runtime_error("node peer: " + (*it)["message"].dump());
      if ((*it)["ev"] == event) {
        found = *it;
        _events.erase(it);
        return true;
      }
    }
    return false;
  }, timeout);
  if (!got) throw TimedOut();
  return found;
}

void CallTest::SetUpTestSuite() {
  service().start();
  sRelay = std::make_unique<TurnRelay>();
}

void CallTest::TearDownTestSuite() {
  sRelay.reset();
  service().stop();
}

void CallTest::SetUp() {
  service().reset();
  service().seed({{"turn", relay().credentials(QDateTime::currentSecsSinceEpoch() + 7200)}});
  // The cache is static and outlives a test; left alone, it would hide the fetch the next test
  // counts.
  TurnConfig::cache.reset();
  network = std::make_unique<QNetworkAccessManager>();
  api = std::make_unique<ApiClient>(network.get(), QStringLiteral("test-token"), service().apiHost(),
                                    service().mediaHost());
}

void CallTest::TearDown() {
  TurnConfig::cache.reset();
  api.reset();
  network.reset();
}

std::shared_ptr<calls::CallEngine> CallTest::makeEngine(std::shared_ptr<ToneAudio> audio,
                                                        std::function<void(const char*)> onBlockingCall) {
  calls::EngineOptions options;
  options.audio = std::move(audio);
  options.onBlockingCall = std::move(onBlockingCall);
  options.networkIgnoreMask = 0;
  return calls::makeWebrtcCallEngine(std::move(options));
}

std::unique_ptr<CallService> CallTest::makeService(std::shared_ptr<calls::CallEngine> engine) {
  auto service = std::make_unique<CallService>(*api, std::move(engine));
  service->videoSource = [](const std::string& id) { return syntheticCamera(id); };
  return service;
}

}  // namespace bw::test
