/*
 * Finds the microphone for a call by matching a wanted id against the current input list.
 * matchedDevice() does the work for both audioConstraints() and callDeviceId(): it takes the
 * stored choice, or the system default when nothing is stored, and returns it only if it is
 * listed. Devices, system default and store are reached through sources(), one process-wide set of
 * functions that can be swapped. Failures while reading turn into an empty list or no id, so they
 * do not stop a call.
 */
#include "app/services/calls/mic_device.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include "app/services/prefs/preference_store.h"

#ifdef _WIN32
#include <windows.h>
#include <mmdeviceapi.h>
#endif

namespace bw {
namespace {

const QString kKey = QStringLiteral("mic_device_id");

std::vector<AudioInputDevice> qtInputs() {
  std::vector<AudioInputDevice> out;
  for (const QAudioDevice& device : QMediaDevices::audioInputs())
    out.push_back({QString::fromUtf8(device.id()), device.description()});
  return out;
}

// The ids given here are compared as text with those of qtInputs(), so both have to be in the same
// form.
std::optional<QString> systemDefaultId() {
#ifdef _WIN32
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // the thread may already be initialised
  IMMDeviceEnumerator* enumerator = nullptr;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                              reinterpret_cast<void**>(&enumerator))) || !enumerator)
    return std::nullopt;
  std::optional<QString> out;
  IMMDevice* endpoint = nullptr;
  // Fails when the system has no capture device, which leaves the result empty.
  if (SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, &endpoint)) && endpoint) {
    LPWSTR id = nullptr;
    // GetId allocates the string and leaves it to the caller, so it is copied and then freed.
    if (SUCCEEDED(endpoint->GetId(&id)) && id) {
      out = QString::fromWCharArray(id);
      CoTaskMemFree(id);
    }
    endpoint->Release();
  }
  enumerator->Release();
  return out;
#else
  const QAudioDevice device = QMediaDevices::defaultAudioInput();
  if (device.isNull()) return std::nullopt;
  return QString::fromUtf8(device.id());
#endif
}

MicDevice::Sources defaultSources() {
  return {qtInputs, systemDefaultId, [] () -> PreferenceStore& { return PreferenceStore::instance(); }};
}

// Built at first use and returned by reference, so that the test setters can replace it in place.
MicDevice::Sources& sources() {
  static MicDevice::Sources s = defaultSources();
  return s;
}

// Steps shared by the constraints and the call's device: the wanted id, matched in the list.
QCoro::Task<std::optional<QString>> matchedDevice() {
  auto listing = MicDevice::list();
  std::vector<AudioInputDevice> devices = co_await std::move(listing);
  auto choosing = MicDevice::chosen();
  std::optional<QString> wanted = co_await std::move(choosing);
  // The system default stands in only for a missing choice. If "A" is stored but just "B" and "C"
  // are listed, the result is none, even when "B" is the default.
  if (!wanted) wanted = MicDevice::windowsDefaultId();
  if (!wanted) co_return std::nullopt;
  for (const AudioInputDevice& device : devices)
    if (device.deviceId == *wanted) co_return std::optional<QString>(device.deviceId);
  co_return std::nullopt;
}

}  // namespace

// Without an id the key is removed instead of stored empty, which would count as a choice. A
// failing store reaches the caller here, unlike in chosen().
QCoro::Task<> MicDevice::choose(std::optional<QString> id) {
  PreferenceStore& store = sources().store();
  if (id) {
    auto task = store.setString(kKey, *id);
    co_await std::move(task);
  } else {
    auto task = store.remove(kKey);
    co_await std::move(task);
  }
}

QCoro::Task<std::optional<QString>> MicDevice::chosen() {
  try {
    auto task = sources().store().getString(kKey);
    std::optional<QString> value = co_await std::move(task);
    // A failed read counts as no choice, and the system default is tried next.
    co_return value;
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<std::vector<AudioInputDevice>> MicDevice::list() {
  try {
    co_return sources().inputs();
  } catch (...) {
    co_return std::vector<AudioInputDevice>{};
  }
}

std::optional<QString> MicDevice::windowsDefaultId() {
  try {
    return sources().systemDefault();
  } catch (...) {
    return std::nullopt;
  }
}

QCoro::Task<MicDevice::Json> MicDevice::audioConstraints() {
  Json out = {{"echoCancellation", true}, {"noiseSuppression", true}, {"autoGainControl", true}};
  auto task = matchedDevice();
  const std::optional<QString> device = co_await std::move(task);
  // Without a match the "optional" key is left out altogether, so no microphone is named.
  if (device) out["optional"] = Json::array({Json{{"sourceId", device->toStdString()}}});
  co_return out;
}

QCoro::Task<std::optional<QString>> MicDevice::callDeviceId() {
  auto task = matchedDevice();
  std::optional<QString> device = co_await std::move(task);
  co_return device;
}

void MicDevice::setSourcesForTests(Sources s) { sources() = std::move(s); }
void MicDevice::resetSourcesForTests() { sources() = defaultSources(); }

}  // namespace bw
