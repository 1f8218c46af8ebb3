/*
 * Carries call audio between capture() and playout() and the Qt audio devices through two sample
 * queues. Those two methods touch only the queues and flags under _lock, so they can run on
 * another thread; the devices are opened, served and closed on this object's thread. The first
 * call in a direction posts the opening of its device. From then on a 10 ms timer moves samples
 * between devices and queues and closes a direction that has not been called for over a second.
 */
#include "app/services/calls/qt_audio_io.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QCoreApplication>
#include <QDateTime>
#include <QMediaDevices>

namespace bw {
namespace {

constexpr int kRate = 48000;
// 24000 samples, as the format has one channel.
constexpr size_t kMaxBuffered = kRate / 2;  // half a second; older audio is dropped

QAudioFormat callFormat() {
  QAudioFormat format;
  format.setSampleRate(kRate);
  format.setChannelCount(1);
  format.setSampleFormat(QAudioFormat::Int16);
  return format;
}

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

// Gives null until the application object exists; a later call then makes the instance. The thread
// of that call owns the object and its timer, so it needs a running event loop.
std::shared_ptr<QtAudioIo> QtAudioIo::instance() {
  static std::shared_ptr<QtAudioIo> io;
  if (!io && QCoreApplication::instance()) io = std::make_shared<QtAudioIo>();
  return io;
}

QtAudioIo::QtAudioIo() {
  _pump.setInterval(10);
  connect(&_pump, &QTimer::timeout, this, [this] {
    _readInput();
    _writeOutput();
    _idleCheck();
  });
}

QtAudioIo::~QtAudioIo() = default;

void QtAudioIo::setInputDevice(std::optional<QString> id) {
  std::lock_guard guard(_lock);
  // Read only when a source is opened, so a running one keeps its device until it is closed and
  // started again.
  _inputId = std::move(id);
}

// Fills the whole buffer at once instead of waiting for the device: with 480 samples asked for and
// 300 queued, the last 180 are zeros.
void QtAudioIo::capture(int16_t* samples, size_t count, int rate) {
  bool start = false;
  {
    std::lock_guard guard(_lock);
    _lastCapture = nowMs();
    start = !_inputWanted;
    _inputWanted = true;
    size_t i = 0;
    // Other rates than ours get silence: the engine asks for 48 kHz.
    for (; rate == kRate && i < count && !_captured.empty(); ++i) {
      samples[i] = _captured.front();
      _captured.pop_front();
    }
    for (; i < count; ++i) samples[i] = 0;
  }
  // Queued so that the device is opened on this object's thread. The flag set above keeps later
  // calls from posting it again.
  if (start) QMetaObject::invokeMethod(this, [this] { _startInput(); }, Qt::QueuedConnection);
}

void QtAudioIo::playout(const int16_t* samples, size_t count, int rate) {
  bool start = false;
  {
    std::lock_guard guard(_lock);
    _lastPlayout = nowMs();
    start = !_outputWanted;
    _outputWanted = true;
    // Samples of another rate are dropped, yet the call still counts as activity. When the queue
    // is over its limit the oldest samples go, which bounds the delay at half a second.
    if (rate == kRate) _toPlay.insert(_toPlay.end(), samples, samples + count);
    while (_toPlay.size() > kMaxBuffered) _toPlay.pop_front();
  }
  if (start) QMetaObject::invokeMethod(this, [this] { _startOutput(); }, Qt::QueuedConnection);
}

void QtAudioIo::_startInput() {
  if (_source) return;
  std::optional<QString> id;
  {
    std::lock_guard guard(_lock);
    id = _inputId;
  }
  // Stays the choice when the wanted id is not among the inputs.
  QAudioDevice device = QMediaDevices::defaultAudioInput();
  if (id)
    for (const QAudioDevice& d : QMediaDevices::audioInputs())
      if (QString::fromUtf8(d.id()) == *id) device = d;
  // Without a usable device nothing is opened, and capture() goes on giving silence.
  if (device.isNull() || !device.isFormatSupported(callFormat())) return;
  _source = std::make_unique<QAudioSource>(device, callFormat());
  _sourceDevice = _source->start();
  _pump.start();
}

void QtAudioIo::_startOutput() {
  if (_sink) return;
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull() || !device.isFormatSupported(callFormat())) return;
  _sink = std::make_unique<QAudioSink>(device, callFormat());
  _sinkDevice = _sink->start();
  _pump.start();
}

void QtAudioIo::_readInput() {
  if (!_sourceDevice) return;
  const QByteArray bytes = _sourceDevice->readAll();
  const auto* samples = reinterpret_cast<const int16_t*>(bytes.constData());
  std::lock_guard guard(_lock);
  // Two bytes make a sample, so 960 bytes add 480.
  _captured.insert(_captured.end(), samples, samples + bytes.size() / 2);
  while (_captured.size() > kMaxBuffered) _captured.pop_front();
}

void QtAudioIo::_writeOutput() {
  if (!_sinkDevice || !_sink) return;
  std::vector<int16_t> chunk;
  {
    std::lock_guard guard(_lock);
    // Takes no more than the sink has room for: with 1920 bytes free and 1200 samples queued, 960
    // go out and 240 wait for the next turn.
    const size_t room = static_cast<size_t>(_sink->bytesFree()) / 2;
    const size_t n = std::min(room, _toPlay.size());
    chunk.assign(_toPlay.begin(), _toPlay.begin() + static_cast<std::ptrdiff_t>(n));
    _toPlay.erase(_toPlay.begin(), _toPlay.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // Written after the lock is released, so playout() does not wait for the device.
  if (!chunk.empty()) _sinkDevice->write(reinterpret_cast<const char*>(chunk.data()), static_cast<qint64>(chunk.size() * 2));
}

void QtAudioIo::_idleCheck() {
  const qint64 now = nowMs();
  bool stopInput = false, stopOutput = false;
  {
    std::lock_guard guard(_lock);
    if (_inputWanted && now - _lastCapture > 1000) {
      // Clearing the flag lets the next capture() post a new start, and clearing the queue keeps
      // old audio out of it.
      _inputWanted = false;
      _captured.clear();
      stopInput = true;
    }
    if (_outputWanted && now - _lastPlayout > 1000) {
      _outputWanted = false;
      _toPlay.clear();
      stopOutput = true;
    }
  }
  if (stopInput && _source) {
    _source->stop();
    _source.reset();
    // The source owned this device, so the pointer must not outlive it; _readInput() takes null as
    // closed.
    _sourceDevice = nullptr;
  }
  if (stopOutput && _sink) {
    _sink->stop();
    _sink.reset();
    _sinkDevice = nullptr;
  }
  // Runs on while either direction is open; opening a device starts it again.
  if (!_source && !_sink) _pump.stop();
}

}  // namespace bw
