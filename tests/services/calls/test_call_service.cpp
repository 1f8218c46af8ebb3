/*
 * Runs whole calls over a local relay, first between two of our own services and then against the
 * Node peer, and judges them by the connection's statistics. Descriptions and candidates are
 * passed by hand between the two ends, in place of the signalling a real call would use. Since all
 * of it arrives asynchronously, each test wires its callbacks before making the offer and polls
 * for the outcome. The tests hold the calls to three rules: relayed candidates only, no blocking
 * call from the UI thread, and no needless fetch of credentials.
 */
#include "tests/services/calls/call_test_fixture.h"

#include <mutex>
#include <thread>

#include <QDateTime>

#include "app/services/calls/engine_await.h"

namespace bw::test {
namespace {

// A candidate line names its type after "typ", so matching both words keeps a "relay" elsewhere in
// the line from counting.
bool relayLine(const std::string& candidate) { return candidate.find(" typ relay") != std::string::npos; }

// The transport's selected candidate pair.
std::string nominatedPairId(const std::vector<Json>& reports) {
  // Empty while no pair is selected yet, which callers have to tell apart from a real id.
  for (const Json& r : reports)
    if (r.value("type", "") == "transport") return r.value("selectedCandidatePairId", "");
  return "";
}

// The candidate types of the selected pair, "local/remote".
std::string nominatedPairTypes(const std::vector<Json>& reports) {
  // Two passes, because a pair names its candidates by id and the reports come in no order to rely
  // on. If the pair names L and R and both are listed with type relay, the result is
  // "relay/relay". An id without a report leaves its side empty.
  const std::string pair = nominatedPairId(reports);
  std::map<std::string, std::string> types;
  for (const Json& r : reports)
    if (r.value("type", "") == "local-candidate" || r.value("type", "") == "remote-candidate")
      types[r.value("id", "")] = r.value("candidateType", "");
  for (const Json& r : reports)
    if (r.value("type", "") == "candidate-pair" && r.value("id", "") == pair)
      return types[r.value("localCandidateId", "")] + "/" + types[r.value("remoteCandidateId", "")];
  return "";
}

TEST_F(CallTest, TwoOfOurServicesConnectThroughTheRelayOnly) {
  auto audioA = std::make_shared<ToneAudio>();
  auto audioB = std::make_shared<ToneAudio>();
  auto a = makeService(makeEngine(audioA));
  auto b = makeService(makeEngine(audioB));
  // Both start empty, which connected() does not accept, so the wait below cannot end before the
  // callbacks have run.
  std::string stateA, stateB;
  a->onState = [&](const QString&, const QString& s) { stateA = s.toStdString(); };
  b->onState = [&](const QString&, const QString& s) { stateB = s.toStdString(); };
  // Wired before the offer is made, so no early candidate is lost. One can reach the other service
  // before that has a description, and the service has to cope with it.
  a->onLocalCandidate = [&](const Json& c) { signalled.push_back(c["candidate"]); b->addRemoteIceCandidate(c); };
  b->onLocalCandidate = [&](const Json& c) { signalled.push_back(c["candidate"]); a->addRemoteIceCandidate(c); };
  bool remoteStream = false;
  a->onRemoteStream = [&] { remoteStream = true; };

  const Json offer = await(a->createOffer(false), 20s);
  EXPECT_EQ(offer["type"], "offer");
  const Json answer = await(b->createAnswer(offer, false), 20s);
  await(a->setRemoteDescription(answer), 20s);
  ASSERT_TRUE(waitUntil([&] { return connected(stateA) && connected(stateB); }, 30s)) << stateA << " " << stateB;
  EXPECT_TRUE(remoteStream);

  // Audio both ways, on a relayed pair.
  EXPECT_TRUE(waitUntil([&] { return inboundAudioPackets(a->pc()) > 10 && inboundAudioPackets(b->pc()) > 10; }, 20s));
  EXPECT_EQ(nominatedPairTypes(statsOf(a->pc())), "relay/relay");
  ASSERT_FALSE(signalled.empty());
  // A candidate of another type would tell the far end an address of this computer, so each line
  // handed over is checked and not just the pair in use.
  for (const std::string& c : signalled) EXPECT_TRUE(relayLine(c)) << c;
  // One TURN fetch serves both connections while the credentials have more than an hour left.
  int turnFetches = 0;
  for (const Json& r : service().requests())
    if (r["path"] == "/calls/turn") ++turnFetches;
  // The fixture's credentials run for 7200 seconds, well over the hour, so the second service
  // takes them from the cache.
  EXPECT_EQ(turnFetches, 1);

  // Each service's callback refers to the other one, so both are shut down before either is
  // destroyed.
  a->dispose();
  b->dispose();
}

// libwebrtc's calls wait for its signalling thread unless made there: a whole call, from the
// offer to teardown, must make none of them from the test's (the UI's) thread.
TEST_F(CallTest, NoCallOfANegotiationWaitsForTheEngineThread) {
  // The engine may report from its own threads, hence the lock and the copy handed out by
  // blocked(). All of this is declared before the engines, so it outlives the callbacks they keep.
  std::mutex lock;
  std::vector<std::string> blocking;
  auto note = [&](const char* call) {
    std::lock_guard guard(lock);
    blocking.push_back(call);
  };
  auto blocked = [&] {
    std::lock_guard guard(lock);
    return blocking;
  };
  auto engineA = makeEngine(std::make_shared<ToneAudio>(), note);
  auto engineB = makeEngine(std::make_shared<ToneAudio>(), note);
  auto a = makeService(engineA);
  auto b = makeService(engineB);
  std::string stateA, stateB;
  a->onState = [&](const QString&, const QString& s) { stateA = s.toStdString(); };
  b->onState = [&](const QString&, const QString& s) { stateB = s.toStdString(); };
  a->onLocalCandidate = [&](const Json& c) { b->addRemoteIceCandidate(c); };
  b->onLocalCandidate = [&](const Json& c) { a->addRemoteIceCandidate(c); };

  // With video: tracks, the video slot, the bitrate cap and the renderers' sinks all take part.
  const Json offer = await(a->createOffer(true), 20s);
  const Json answer = await(b->createAnswer(offer, true), 20s);
  await(a->setRemoteDescription(answer), 20s);
  ASSERT_TRUE(waitUntil([&] { return connected(stateA) && connected(stateB); }, 30s)) << stateA << " " << stateB;
  EXPECT_TRUE(waitUntil([&] { return inboundAudioPackets(a->pc()) > 10; }, 20s));
  EXPECT_TRUE(waitUntil([&] { return a->remoteRenderer().framesShown() > 0; }, 20s));
  EXPECT_TRUE(connected(a->pc()->iceConnectionState()));
  a->setMuted(true);
  a->setVideoEnabled(false);
  // Switching the video off leaves the local track in place; it is not a removal.
  EXPECT_TRUE(a->hasLocalVideo());
  EXPECT_FALSE(await(a->hasSeveralCameras(), 10s));
  EXPECT_TRUE(await(a->createRestartOffer(), 20s));
  ProbeLoop probe([] {}, [&] { return ProbeLoop::Connections{{QStringLiteral("b"), a->pc()}}; });
  // One round run directly, without start(), so that reading the statistics is covered by the
  // check as well.
  await(probe._tick(), 10s);
  a->dispose();
  b->dispose();
  // Destroyed before the list is read, so calls made during teardown count too. The engines stay
  // for the checks below.
  a.reset();
  b.reset();
  EXPECT_EQ(blocked(), std::vector<std::string>{});

  // The work ran on the engine's own thread, not this one.
  std::thread::id where;
  calls::CallEngine* engine = engineA.get();
  // The await ends after the function has run, so reading the thread id afterwards does not race
  // with writing it.
  EXPECT_TRUE(await(onEngine(*engine, [&where, engine] {
    where = std::this_thread::get_id();
    return engine->onEngineThread();
  })));
  EXPECT_NE(where, std::this_thread::get_id());
  EXPECT_FALSE(engineA->onEngineThread());

  // And the probe sees a call that does wait.
  auto c = makeService(engineA);
  await(c->createOffer(false), 20s);
  EXPECT_FALSE(c->pc()->senders().empty());
  // Without this an empty list above could just mean that nothing is ever reported. The exact
  // match also shows that the third service's offer added no entry.
  EXPECT_EQ(blocked(), std::vector<std::string>{"PeerConnection::senders"});
}

TEST_F(CallTest, HostAndReflexiveCandidatesOfThePeerAreDropped) {
  auto engine = makeEngine(std::make_shared<ToneAudio>());
  auto a = makeService(engine);
  auto b = makeService(engine);
  const Json offer = await(a->createOffer(false), 20s);
  // With the offer applied, the refusals below are due to the kind of candidate and not to a
  // missing description.
  await(b->createAnswer(offer, false), 20s);
  calls::IceCandidate host{"candidate:1 1 udp 2122260223 192.0.2.2 50000 typ host generation 0", "0", 0};
  calls::IceCandidate srflx{"candidate:2 1 udp 1686052607 198.51.100.7 50001 typ srflx raddr 192.0.2.2 rport 50000", "0", 0};
  EXPECT_FALSE(b->pc()->addIceCandidate(host));
  EXPECT_FALSE(b->pc()->addIceCandidate(srflx));
  // The same in a description: its host line is taken out, the relayed one kept.
  Json withHost = offer;
  // Appended at the end, the line belongs to the last media section of the offer.
  withHost["sdp"] = offer["sdp"].get<std::string>() + "a=candidate:1 1 udp 2122260223 192.0.2.2 50000 typ host\r\n";
  auto c = makeService(engine);
  await(c->createAnswer(withHost, false), 20s);
  // Makes sure there are reports to look at, since the loop below would pass on an empty list.
  EXPECT_EQ(statsOf(c->pc()).size() > 0, true);
  // Reports without a candidate type read as empty and pass; a host candidate of either side
  // fails.
  for (const Json& r : statsOf(c->pc())) EXPECT_NE(r.value("candidateType", ""), "host") << r.dump();
}

TEST_F(CallTest, TurnCredentialsAreReusedWithMoreThanAnHourLeftAndFetchedAgainOtherwise) {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  struct Case {
    Json cached;
    int fetches;
  };
  // The limit is 3600 seconds: 3601 left are reused, 3599 are fetched again. An empty cache and
  // credentials without an expiry both lead to a fetch.
  const std::vector<Case> cases = {
      {Json(nullptr), 1},
      {relay().credentials(now + 3601), 0},
      {relay().credentials(now + 3599), 1},
      {Json{{"urls", {"turn:127.0.0.1:1"}}, {"username", "u"}, {"credential", "c"}}, 1},  // no expiresAt
  };
  for (const Case& c : cases) {
    // Empties the record as well, so that the fetch of one case is not counted in the next.
    service().requests(true);
    if (c.cached.is_null()) TurnConfig::cache.reset();
    else TurnConfig::cache = c.cached;
    const calls::PeerConfig config = await(TurnConfig::iceConfig(*api));
    int fetches = 0;
    for (const Json& r : service().requests())
      if (r["path"] == "/calls/turn") ++fetches;
    EXPECT_EQ(fetches, c.fetches) << c.cached.dump();
    // Holds whether the credentials came from the cache or from a fetch.
    EXPECT_TRUE(config.relayOnly);
    ASSERT_EQ(config.iceServers.size(), 1u);
  }
  const Json json = TurnConfig::configJson(relay().credentials(now));
  // Compared as text, and this JSON type keeps its keys in order, so the order counts too. The
  // expiry time is not passed on to the connection.
  EXPECT_EQ(json.dump(), Json({{"iceServers", {{{"urls", relay().credentials(now)["urls"]}, {"username", TurnRelay::kUser},
                                                 {"credential", TurnRelay::kSecret}}}},
                               {"iceTransportPolicy", "relay"}}).dump());
}

// The Node peer: the caller is our service, the far end @roamhq/wrtc.
class NodeCallTest : public CallTest {
 protected:
  // Needs credentials in TurnConfig::cache, which is read without a check. The callbacks keep
  // references to the peer and the service, so both have to outlive the call. A failed ASSERT in
  // here leaves only this helper; the test itself goes on.
  void connectTo(NodePeer& peer, CallService& service, bool video) {
    peer.onCandidate = [&](const Json& c) {
      signalled.push_back(c["candidate"]);
      service.addRemoteIceCandidate(c);
    };
    // Ours reach the peer after the description they belong to, as through the relay.
    service.onLocalCandidate = [&](const Json& c) {
      Json message = c;
      message["cmd"] = "candidate";
      if (holdLocal) heldLocal.push_back(message);
      else peer.send(message);
    };
    service.onState = [&](const QString&, const QString& s) { state = s.toStdString(); };
    const Json credentials = *TurnConfig::cache;
    // The peer gets the relay's own address even when the cached credentials send our side through
    // another path.
    peer.send({{"cmd", "start"}, {"iceServers", Json::array({{{"urls", relay().credentials(0)["urls"]},
                                                              {"username", TurnRelay::kUser},
                                                              {"credential", TurnRelay::kSecret}}})}});
    peer.next("ready");
    (void)credentials;
    // Set before the offer is made, because candidates can appear while it is still being awaited.
    holdLocal = true;
    negotiate(peer, service, await(service.createOffer(video), 20s));
    ASSERT_TRUE(waitUntil([&] { return connected(state) && connected(peer.iceState); }, 30s)) << state << " " << peer.iceState;
  }
  // One round of offer and answer, for the first connection and for restarts. The caller sets
  // holdLocal before creating the offer; this sends the offer first and the kept candidates after
  // it.
  void negotiate(NodePeer& peer, CallService& service, const Json& offer) {
    // Setting the answer takes time in the event loop, where candidates of the peer could overtake
    // it. They are let through once it is applied.
    peer.holdCandidates(true);
    peer.send({{"cmd", "offer"}, {"sdp", offer["sdp"]}});
    // Cleared before the kept ones go out; from here on, new candidates are sent directly.
    holdLocal = false;
    for (const Json& c : heldLocal) peer.send(c);
    heldLocal.clear();
    const Json answer = peer.next("answer");
    await(service.setRemoteDescription({{"type", "answer"}, {"sdp", answer["sdp"]}}), 20s);
    peer.holdCandidates(false);
  }
  std::string state;
  bool holdLocal = false;
  std::vector<Json> heldLocal;
};

TEST_F(NodeCallTest, AudioFlowsBothWaysSpeakingIsSeenAndRestartAndScreenTrackKeepTheCall) {
  // Credentials the service would fetch; the Node peer gets the same relay.
  TurnConfig::cache = relay().credentials(QDateTime::currentSecsSinceEpoch() + 7200);
  auto audio = std::make_shared<ToneAudio>();
  auto call = makeService(makeEngine(audio));
  NodePeer peer;
  connectTo(peer, *call, true);

  EXPECT_TRUE(waitUntil([&] { return inboundAudioPackets(call->pc()) > 20; }, 20s));
  EXPECT_TRUE(waitUntil([&] { return peer.stats()["audioPacketsReceived"].get<int>() > 20; }, 20s));
  EXPECT_EQ(nominatedPairTypes(statsOf(call->pc())), "relay/relay");
  for (const std::string& c : signalled) EXPECT_TRUE(relayLine(c)) << c;

  // Speaking follows the peer's tone.
  int changes = 0;
  // The connections are asked for through a function, so the probe works with whatever the call
  // holds at that moment.
  ProbeLoop probe([&] { ++changes; }, [&] { return ProbeLoop::Connections{{QStringLiteral("peer"), call->pc()}}; });
  probe.start();
  peer.send({{"cmd", "tone"}, {"on", true}});
  EXPECT_TRUE(waitUntil([&] { return probe.speaking(QStringLiteral("peer")); }, 20s));
  peer.send({{"cmd", "tone"}, {"on", false}});
  EXPECT_TRUE(waitUntil([&] { return !probe.speaking(QStringLiteral("peer")); }, 20s));
  // Starting and stopping to speak are a change each, so the callback must have run at least
  // twice.
  EXPECT_GE(changes, 2);
  EXPECT_EQ(probe.quality(QStringLiteral("peer")), LinkQuality::good);
  probe.stop();

  // An ICE restart keeps the call on a new relayed pair.
  const std::string pairBefore = nominatedPairId(statsOf(call->pc()));
  ASSERT_FALSE(pairBefore.empty());
  // As in connectTo, the candidates of the restart have to wait for the offer they belong to.
  holdLocal = true;
  const std::optional<Json> restart = await(call->createRestartOffer(), 20s);
  ASSERT_TRUE(restart);
  negotiate(peer, *call, *restart);
  // The old pair keeps working while the restart is under way, so being connected proves nothing
  // yet. Only another pair id shows that the call has moved.
  EXPECT_TRUE(waitUntil([&] {
    const std::string now = nominatedPairId(statsOf(call->pc()));
    return !now.empty() && now != pairBefore && connected(state);
  }, 30s));
  // The count goes on from before, so the new packets are measured against it: from 300, it has to
  // pass 320.
  const qint64 packets = inboundAudioPackets(call->pc());
  EXPECT_TRUE(waitUntil([&] { return inboundAudioPackets(call->pc()) > packets + 20; }, 20s));
  EXPECT_EQ(nominatedPairTypes(statsOf(call->pc())), "relay/relay");

  // The camera's place taken by a screen source: the peer sees the new size.
  EXPECT_TRUE(waitUntil([&] { return peer.stats()["videoWidth"].get<int>() == 320; }, 20s));
  calls::VideoSourceSpec screen;
  screen.kind = calls::VideoSourceSpec::Kind::synthetic;
  screen.width = 640;
  screen.height = 360;
  screen.fps = 10;
  calls::CallEngine* engine = call->engine().get();
  calls::PeerPtr pc = call->pc();
  // Done on the engine's thread, where senders() does not have to wait for it. The track is handed
  // back so that the test can stop it, together with the number of video senders that took it.
  auto [screenTrack, replaced] = await(onEngine(*engine, [engine, pc, screen] {
    calls::TrackPtr track = engine->createVideoTrack("screen", screen);
    int replaced = 0;
    for (const calls::SenderPtr& sender : pc->senders())
      if (sender->mediaKind() == "video" && sender->setTrack(track)) ++replaced;
    return std::make_pair(track, replaced);
  }));
  // Exactly one video sender takes the new track; zero would mean the camera is still being sent.
  EXPECT_EQ(replaced, 1);
  EXPECT_TRUE(waitUntil([&] {
    const Json s = peer.stats();
    return s["videoWidth"].get<int>() == 640 && s["videoHeight"].get<int>() == 360;
  }, 30s));
  // The peer's picture reaches our remote renderer.
  EXPECT_TRUE(waitUntil([&] { return call->remoteRenderer().frameSize() == QSize(320, 240); }, 20s));
  screenTrack->stop();
  call->dispose();
}

TEST_F(NodeCallTest, ASlowedRelayPathIsWeakAndACutOneLost) {
  // Our side reaches the relay through a path the test can slow and cut; the peer goes direct.
  UdpPath path(relay().port());
  Json credentials = relay().credentials(QDateTime::currentSecsSinceEpoch() + 7200);
  // Only the address changes, to the port of the slowed path; the user and secret are still those
  // of the relay behind it.
  credentials["urls"] = {"turn:127.0.0.1:" + std::to_string(path.port()) + "?transport=udp"};
  TurnConfig::cache = credentials;
  auto call = makeService(makeEngine(std::make_shared<ToneAudio>()));
  NodePeer peer;
  connectTo(peer, *call, false);
  EXPECT_TRUE(waitUntil([&] { return inboundAudioPackets(call->pc()) > 20; }, 20s));

  ProbeLoop probe([] {}, [&] { return ProbeLoop::Connections{{QStringLiteral("peer"), call->pc()}}; });
  probe.start();
  // Starting from good ties the later results to the delay and the cut.
  EXPECT_TRUE(waitUntil([&] { return probe.quality(QStringLiteral("peer")) == LinkQuality::good; }, 10s));
  path.setDelay(500);  // a round trip of a second
  EXPECT_TRUE(waitUntil([&] { return probe.quality(QStringLiteral("peer")) == LinkQuality::weak; }, 40s));
  path.setCut(true);
  EXPECT_TRUE(waitUntil([&] { return probe.quality(QStringLiteral("peer")) == LinkQuality::lost; }, 30s));
  // The probe's function reads the call's connection, so the probe is stopped before the call is
  // taken down.
  probe.stop();
  call->dispose();
}

}  // namespace
}  // namespace bw::test
