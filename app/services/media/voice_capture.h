#pragma once
// The microphone recorder under voice notes: records in the voice-note format (AAC-LC in ".m4a",
// 128 kbit/s, 44.1 kHz, two channels, no gain control, echo cancelling or noise suppression) into
// a file and reports the input level every 100 ms of sound.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

namespace bw {

struct VoiceFormat {
  static constexpr int kBitRate = 128000;
  static constexpr int kSampleRate = 44100;
  static constexpr int kChannels = 2;
  static constexpr int kLevelIntervalMs = 100;
};

class VoiceCapture : public QObject {
  Q_OBJECT
 public:
  // Whether the microphone may be used.
  virtual QCoro::Task<bool> hasPermission() = 0;
  // Starts recording into `path` and completes once sound is being taken; throws on failure,
  // leaving no file behind.
  virtual QCoro::Task<void> start(QString path) = 0;
  // Ends the recording and completes once the file is whole: its path, or none when no recording
  // ran. A file that could not be completed is removed, and then the failure is thrown.
  virtual QCoro::Task<std::optional<QString>> stop() = 0;

 signals:
  // The input level of the last 100 ms of sound, in dBFS (0 at full scale, negative below).
  void level(double dbfs);
  // The recording broke off; its file is already removed and no level follows.
  void failed(QString error);
};

// The platform's recorder; on Linux the microphone's samples go through our AAC encoder, elsewhere
// Qt Multimedia's recorder writes the file.
std::unique_ptr<VoiceCapture> makeVoiceCapture();

// Whether this machine can record voice notes (the encoding elements are there); checked once.
bool voiceRecordingAvailable();

// The peak level of every whole 100 ms block of interleaved 16-bit samples fed to it, in dBFS.
class PcmLevelMeter {
 public:
  PcmLevelMeter(int sampleRate, int channels) : _blockSamples(sampleRate * channels / 10) {}
  std::vector<double> feed(const qint16* samples, std::size_t count);

 private:
  std::size_t _blockSamples;
  std::size_t _inBlock = 0;
  int _peak = 0;
};

}  // namespace bw
