/*
 * Declares the adapter that puts one webrtc::PeerConnectionInterface behind the engine's
 * PeerConnection interface. Offers, answers, descriptions and stats report through callbacks,
 * while tracks, transceivers, candidates and state queries answer directly. The object is meant to
 * be held by a shared_ptr, since shared_from_this works only once one owns it, and so not yet in
 * the constructor.
 */
#pragma once
// One libwebrtc peer connection behind the call-engine interface: relay candidates only.

#include <mutex>

#include "api/peer_connection_interface.h"

#include "app/services/calls/call_engine.h"
#include "app/services/calls/webrtc/webrtc_home.h"

namespace bw::calls::rtc_impl {

// True for a candidate line ("candidate:..." or "a=candidate:...") of a relayed candidate.
bool isRelayCandidate(const std::string& candidate);
// The description without candidate lines other than relayed ones.
std::string relayOnlySdp(const std::string& sdp);

class PeerObserver;

class PeerImpl : public PeerConnection, public std::enable_shared_from_this<PeerImpl> {
 public:
  // Engine's thread.
  PeerImpl(HomePtr home, webrtc::PeerConnectionFactoryInterface* factory, const PeerConfig& config, Observer observer);
  // Must be defined where PeerObserver is a complete type, because destroying the unique_ptr below
  // deletes it.
  ~PeerImpl() override;

  void createOffer(bool iceRestart, std::function<void(std::optional<SessionDescription>, std::string)> done) override;
  void createAnswer(std::function<void(std::optional<SessionDescription>, std::string)> done) override;
  void setLocalDescription(const SessionDescription& description, Done done) override;
  void setRemoteDescription(const SessionDescription& description, Done done) override;
  bool addIceCandidate(const IceCandidate& candidate) override;
  void restartIce() override;
  std::string addTrack(const TrackPtr& track, const std::vector<std::string>& streamIds) override;
  std::optional<TransceiverPtr> addTransceiver(const std::string& kind, Direction direction,
                                               const std::vector<std::string>& streamIds) override;
  std::vector<SenderPtr> senders() const override;
  std::vector<TransceiverPtr> transceivers() const override;
  std::string iceConnectionState() const override;
  void getStats(std::function<void(std::optional<std::string>)> done) override;
  void close() override;

 private:
  HomePtr _home;
  // libwebrtc keeps a plain pointer to its observer, so the observer must outlive the connection.
  // Members die in reverse order of declaration: _pc is released first, then _observer, then
  // _home. Keep this order.
  std::unique_ptr<PeerObserver> _observer;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> _pc;
};

}  // namespace bw::calls::rtc_impl
