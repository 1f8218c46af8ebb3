#pragma once
// Link quality and speaking of every peer connection of a call, from its WebRTC statistics:
// one PcProbe per connection, polled by one ProbeLoop every 800 ms.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QTimer>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/services/calls/call_engine.h"

namespace bw {

enum class LinkQuality { good, weak, lost };

class PcProbe {
 public:
  using Json = nlohmann::ordered_json;
  explicit PcProbe(std::shared_ptr<calls::StatsSource> pc) : _pc(std::move(pc)) {}

  // Reads the statistics once; true when speaking or quality changed. A failed request
  // changes nothing.
  QCoro::Task<bool> poll();
  // The update of one poll from its reports.
  bool apply(const std::vector<Json>& reports);

  static bool _speaking(bool wasSpeaking, std::optional<double> lastEnergy, std::optional<double> lastDuration,
                        std::optional<double> energy, std::optional<double> duration);

  const std::shared_ptr<calls::StatsSource>& pc() const { return _pc; }
  bool remoteSpeaking() const { return _remoteSpeaking; }
  LinkQuality quality() const { return _quality; }

 private:
  std::shared_ptr<calls::StatsSource> _pc;
  bool _remoteSpeaking = false;
  LinkQuality _quality = LinkQuality::good;
  std::optional<double> _lastEnergy, _lastDuration;
  std::optional<qint64> _lastReceived, _lastLost;
  int _badPolls = 0, _goodPolls = 0, _stalledPolls = 0;
};

// Reads a statistics JSON array; none when it is not one.
std::optional<std::vector<nlohmann::ordered_json>> parseStatsReports(const std::string& text);

// The statistics of a connection, back on the event loop; none when the request fails.
QCoro::Task<std::optional<std::vector<nlohmann::ordered_json>>> requestStats(std::shared_ptr<calls::StatsSource> pc);

class ProbeLoop {
 public:
  using Connections = std::map<QString, std::shared_ptr<calls::StatsSource>>;

  ProbeLoop(std::function<void()> onChange, std::function<Connections()> connections);
  ~ProbeLoop();

  // Starts the 800 ms timer unless it runs; no tick runs at once.
  void start();
  // Stops the timer and forgets every probe.
  void stop();
  bool started() const { return _timer != nullptr; }

  LinkQuality quality(const QString& id) const;
  bool speaking(const QString& id) const;

  // One tick; the timer runs it, tests call it.
  QCoro::Task<> _tick();

 private:
  std::function<void()> _onChange;
  std::function<Connections()> _connections;
  std::map<QString, std::shared_ptr<PcProbe>> _probes;
  std::unique_ptr<QTimer> _timer;
  bool _busy = false;
  // Cleared by the destructor: a tick awaiting a poll must not touch a gone loop.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace bw
