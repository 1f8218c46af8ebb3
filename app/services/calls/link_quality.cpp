/*
 * Judges each connection of a call by comparing its statistics with those of the poll before.
 * ProbeLoop's timer runs _tick(), which matches the probes to the current connections and polls
 * them one after another. A poll requests the reports, parses them and passes them to apply(),
 * which updates speaking, quality and the counters kept for the next poll. The owner hears of a
 * change once per tick, after the polls.
 */
#include "app/services/calls/link_quality.h"

#include <cmath>

#include "app/services/calls/engine_await.h"

namespace bw {
namespace {

using Json = nlohmann::ordered_json;

// Takes a JSON number or a string that is a number to its last character: "0.25" gives 0.25, while
// "12ms" gives none. Text that std::stod rejects by throwing gives none too.
std::optional<double> number(const Json& report, const char* key) {
  auto it = report.find(key);
  if (it == report.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (!it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  try {
    size_t used = 0;
    const double value = std::stod(text, &used);
    if (used != text.size()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<qint64> integer(const Json& report, const char* key) {
  const std::optional<double> value = number(report, key);
  // std::stod also reads "nan" and "inf", which have no integer value to cast to. A fraction is
  // cut off: 12.9 becomes 12.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return static_cast<qint64>(*value);
}

std::string text(const Json& report, const char* key) {
  auto it = report.find(key);
  return it != report.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string mediaKind(const Json& report) {
  // "kind" wins wherever it is present; "mediaType" is read only without it.
  if (report.contains("kind")) return text(report, "kind");
  return text(report, "mediaType");
}

bool isTrue(const Json& report, const char* key) {
  auto it = report.find(key);
  return it != report.end() && ((it->is_boolean() && it->get<bool>()) || (it->is_string() && *it == "true"));
}

}  // namespace

std::optional<std::vector<Json>> parseStatsReports(const std::string& text) {
  // With exceptions off, bad JSON gives a discarded value, which is no array and so ends as none.
  // An empty array is valid and gives an empty list.
  Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_array()) return std::nullopt;
  std::vector<Json> out;
  for (Json& report : parsed)
    if (report.is_object()) out.push_back(std::move(report));
  return out;
}

QCoro::Task<std::optional<std::vector<Json>>> requestStats(std::shared_ptr<calls::StatsSource> pc) {
  using Reports = std::optional<std::string>;
  auto task = awaitEngine<Reports>([pc](std::function<void(Reports)> done) { pc->getStats(std::move(done)); });
  const Reports reports = co_await std::move(task);
  if (!reports) co_return std::nullopt;
  co_return parseStatsReports(*reports);
}

// The level is the root of energy gained per second of audio. Energy up by 0.002 over 0.8 s gives
// sqrt(0.0025) = 0.05, which counts as speech. The two thresholds keep the state from flickering:
// a level of 0.02 keeps speech going but does not start it.
bool PcProbe::_speaking(bool wasSpeaking, std::optional<double> lastEnergy, std::optional<double> lastDuration,
                        std::optional<double> energy, std::optional<double> duration) {
  if (!lastEnergy || !lastDuration || !energy || !duration) return false;
  const double durationDelta = *duration - *lastDuration;
  // Guards the division below when the duration stood still or restarted; written as a negation so
  // that NaN fails as well.
  if (!(durationDelta > 0)) return false;
  const double energyDelta = std::max(0.0, *energy - *lastEnergy);
  const double level = std::sqrt(energyDelta / durationDelta);
  return wasSpeaking ? level > 0.015 : level > 0.03;
}

QCoro::Task<bool> PcProbe::poll() {
  auto task = requestStats(_pc);
  std::optional<std::vector<Json>> reports = co_await std::move(task);
  if (!reports) co_return false;
  co_return apply(*reports);
}

bool PcProbe::apply(const std::vector<Json>& reports) {
  std::optional<double> energy, duration, fractionLost, roundTrip;
  std::optional<qint64> received, lost;
  for (const Json& report : reports) {
    const std::string type = text(report, "type");
    if (type == "inbound-rtp" && mediaKind(report) == "audio") {
      energy = number(report, "totalAudioEnergy");
      duration = number(report, "totalSamplesDuration");
      received = integer(report, "packetsReceived");
      lost = integer(report, "packetsLost");
    } else if (type == "remote-inbound-rtp" && mediaKind(report) == "audio") {
      fractionLost = number(report, "fractionLost");
    } else if (type == "candidate-pair" && text(report, "state") == "succeeded" && isTrue(report, "nominated")) {
      // A later pair without a round trip time does not erase one already found.
      if (auto rtt = number(report, "currentRoundTripTime")) roundTrip = rtt;
    }
  }

  const bool wasSpeaking = _remoteSpeaking;
  const LinkQuality wasQuality = _quality;

  _remoteSpeaking = _speaking(_remoteSpeaking, _lastEnergy, _lastDuration, energy, duration);
  // Stored even when missing, so after a poll without audio figures the next one has no baseline
  // and reads as not speaking.
  _lastEnergy = energy;
  _lastDuration = duration;

  // Deltas need two polls in a row with a received count. Otherwise the quality and the streaks
  // stay as they are.
  if (received && _lastReceived) {
    const qint64 receivedDelta = *received - *_lastReceived;
    // A lost count that went down is taken as no loss, not as a negative one.
    const qint64 lostDelta = std::max<qint64>(0, lost.value_or(0) - _lastLost.value_or(0));
    const qint64 sum = receivedDelta + lostDelta;
    // 38 packets received and 2 lost give 2 / 40 = 0.05. With no packets at all the loss is 0, and
    // the stall count below takes care of that case.
    double loss = sum != 0 ? static_cast<double>(lostDelta) / static_cast<double>(sum) : 0.0;
    loss = std::max(loss, fractionLost.value_or(0.0));
    _stalledPolls = receivedDelta == 0 ? _stalledPolls + 1 : 0;
    const double rtt = roundTrip.value_or(0.0);
    // Between the two sets of limits a poll is neither bad nor good: a loss of 0.05 ends both
    // streaks and by itself leaves a good or weak link unchanged.
    const bool bad = loss > 0.08 || rtt > 0.7;
    const bool good = loss < 0.03 && rtt < 0.45;
    _badPolls = bad ? _badPolls + 1 : 0;
    _goodPolls = good ? _goodPolls + 1 : 0;
    // The stall has to be tested first, because a poll without packets has no measured loss and
    // can count as good. A link that is no longer stalled goes from lost to weak unless one of the
    // streaks decides.
    if (_stalledPolls >= 2) _quality = LinkQuality::lost;
    else if (_badPolls >= 3) _quality = LinkQuality::weak;
    else if (_goodPolls >= 3) _quality = LinkQuality::good;
    else if (_quality == LinkQuality::lost) _quality = LinkQuality::weak;
  }
  _lastReceived = received;
  _lastLost = lost;

  return _remoteSpeaking != wasSpeaking || _quality != wasQuality;
}

ProbeLoop::ProbeLoop(std::function<void()> onChange, std::function<Connections()> connections)
    : _onChange(std::move(onChange)), _connections(std::move(connections)) {}

ProbeLoop::~ProbeLoop() { *_alive = false; }

void ProbeLoop::start() {
  if (_timer) return;
  _timer = std::make_unique<QTimer>();
  _timer->setInterval(800);
  QObject::connect(_timer.get(), &QTimer::timeout, _timer.get(), [this] { _tick(); });
  _timer->start();
}

void ProbeLoop::stop() {
  _timer.reset();
  _probes.clear();
}

// An id without a probe, as before its first tick, reads as good.
LinkQuality ProbeLoop::quality(const QString& id) const {
  auto it = _probes.find(id);
  return it == _probes.end() ? LinkQuality::good : it->second->quality();
}

bool ProbeLoop::speaking(const QString& id) const {
  auto it = _probes.find(id);
  return it != _probes.end() && it->second->remoteSpeaking();
}

QCoro::Task<> ProbeLoop::_tick() {
  // Polls are awaited, so the timer may fire again before a tick ends; that tick is skipped.
  if (_busy) co_return;
  _busy = true;
  // A copy of the flag, since the member itself is gone once the loop is destroyed.
  const std::shared_ptr<bool> alive = _alive;
  try {
    const Connections current = _connections();
    bool changed = false;
    for (auto it = _probes.begin(); it != _probes.end();) {
      auto found = current.find(it->first);
      // An id that now has another connection gets a new probe, so counters of two connections are
      // never compared.
      if (found == current.end() || found->second != it->second->pc()) {
        it = _probes.erase(it);
        changed = true;
      } else {
        ++it;
      }
    }
    for (const auto& [id, pc] : current)
      if (pc && !_probes.count(id)) _probes.emplace(id, std::make_shared<PcProbe>(pc));
    // Polls run on a copy: a stop() meanwhile empties the map but not this list.
    std::vector<std::shared_ptr<PcProbe>> probes;
    for (const auto& entry : _probes) probes.push_back(entry.second);
    for (const auto& probe : probes) {
      auto task = probe->poll();
      const bool probeChanged = co_await std::move(task);
      // Checked after every await, before any member is used again.
      if (!*alive) co_return;
      if (probeChanged) changed = true;
    }
    // No timer means stop() ran during the polls or start() was never called; the owner is not
    // told then.
    if (changed && _timer && _onChange) _onChange();
  } catch (...) {
  }
  if (*alive) _busy = false;
}

}  // namespace bw
