#pragma once
// The call engine's audio device on Qt Multimedia: capture from the chosen microphone and playout
// to the default output, 16-bit mono. The engine's device clock pulls and pushes 10 ms at a time
// from its own thread; the Qt devices run on the event loop, started at the first pull or push and
// stopped a second after the last.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <QObject>
#include <QString>
#include <QTimer>

#include "app/services/calls/call_engine.h"

class QAudioSource;
class QAudioSink;
class QIODevice;

namespace bw {

class QtAudioIo : public QObject, public calls::AudioIo {
  Q_OBJECT
 public:
  // The process-wide device; none without an application object.
  static std::shared_ptr<QtAudioIo> instance();
  QtAudioIo();
  ~QtAudioIo() override;

  // The microphone id (Qt's device id); none is the default input. Takes effect at the next start.
  void setInputDevice(std::optional<QString> id);

  void capture(int16_t* samples, size_t count, int rate) override;
  void playout(const int16_t* samples, size_t count, int rate) override;

 private:
  void _startInput();
  void _startOutput();
  void _idleCheck();
  void _readInput();
  void _writeOutput();

  std::mutex _lock;
  std::deque<int16_t> _captured;
  std::deque<int16_t> _toPlay;
  bool _inputWanted = false, _outputWanted = false;
  qint64 _lastCapture = 0, _lastPlayout = 0;
  std::optional<QString> _inputId;

  std::unique_ptr<QAudioSource> _source;
  QIODevice* _sourceDevice = nullptr;
  std::unique_ptr<QAudioSink> _sink;
  QIODevice* _sinkDevice = nullptr;
  QTimer _pump;
};

}  // namespace bw
