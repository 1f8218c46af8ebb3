#pragma once
// Which microphone a call opens: the one chosen in the settings ("mic_device_id"), else the
// system's default capture device. Static operations; the device list and the system default
// can be replaced (tests).

#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

namespace bw {

class PreferenceStore;

struct AudioInputDevice {
  QString deviceId;
  QString label;
  bool operator==(const AudioInputDevice&) const = default;
};

class MicDevice {
 public:
  using Json = nlohmann::ordered_json;
  struct Sources {
    // The audio inputs of the device list the calls capture from, in its order; may throw.
    std::function<std::vector<AudioInputDevice>()> inputs;
    // The system's default capture endpoint id, or none.
    std::function<std::optional<QString>()> systemDefault;
    // The preference store holding the choice.
    std::function<PreferenceStore&()> store;
  };

  static QCoro::Task<> choose(std::optional<QString> id);
  static QCoro::Task<std::optional<QString>> chosen();
  // Empty when the enumeration fails.
  static QCoro::Task<std::vector<AudioInputDevice>> list();
  // On Windows the default capture endpoint through COM; elsewhere Qt's default input.
  static std::optional<QString> windowsDefaultId();
  // {"echoCancellation", "noiseSuppression", "autoGainControl"} true, and "optional":
  // [{"sourceId": id}] when the wanted microphone is in the list.
  static QCoro::Task<Json> audioConstraints();
  // The listed microphone a call uses, or none for the capture default.
  static QCoro::Task<std::optional<QString>> callDeviceId();

  static void setSourcesForTests(Sources sources);
  static void resetSourcesForTests();
};

}  // namespace bw
