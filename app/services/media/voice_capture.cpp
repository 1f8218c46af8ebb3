/*
 * Records the microphone into a file and derives level reports from its samples. A tap reads
 * 16-bit PCM from the device, feeds a peak meter and emits the levels through the recorder that
 * owns it. On Linux the same samples also go to the AAC encoder; elsewhere Qt's recorder writes
 * the file and the tap only measures. Both recorders clear their running state before they report
 * a failure or finish a file, so late errors for that recording find nothing to do.
 */
#include "app/services/media/voice_capture.h"

#include <cmath>
#include <stdexcept>

#include <QAudioDevice>
#include <QAudioInput>
#include <QAudioSource>
#include <QFile>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QUrl>
#include <qcoro/qcorosignal.h>

#include "app/services/media/aac_file_encoder.h"
#include "app/utils/worker.h"

namespace bw {

// Block position and peak carry over between calls, so blocks need not match the chunks fed in. At
// 44.1 kHz and two channels a block is 8820 samples: feeding 10000 returns one level and leaves
// 1180 counted towards the next. A peak of 16384 reads 20 * log10(0.5), about -6 dBFS.
std::vector<double> PcmLevelMeter::feed(const qint16* samples, std::size_t count) {
  std::vector<double> out;
  for (std::size_t i = 0; i < count; ++i) {
    // As an int, -32768 has the magnitude 32768, which reads as exactly 0 dBFS.
    _peak = std::max(_peak, std::abs(int(samples[i])));
    if (++_inBlock < _blockSamples) continue;
    // Silence has no logarithm: it reads as far below any level that shows.
    out.push_back(_peak == 0 ? -160.0 : 20.0 * std::log10(double(_peak) / 32768.0));
    _inBlock = 0;
    _peak = 0;
  }
  return out;
}

namespace {

// LevelTap::pull() reads the device's bytes as qint16, so the sample format here and that cast
// must change together.
QAudioFormat pcmFormat() {
  QAudioFormat format;
  format.setSampleRate(VoiceFormat::kSampleRate);
  format.setChannelCount(VoiceFormat::kChannels);
  format.setSampleFormat(QAudioFormat::Int16);
  return format;
}

QAudioDevice microphone() {
  const QAudioDevice device = QMediaDevices::defaultAudioInput();
  if (device.isNull()) throw std::runtime_error("No microphone found");
  return device;
}

// Reads the microphone's samples for the level reports; the Linux recorder also encodes them.
class LevelTap : public QObject {
 public:
  using Sink = std::function<void(const QByteArray&)>;
  // `broken` hears of a device lost during the recording, after the tap's own call has returned.
  LevelTap(VoiceCapture* owner, Sink sink, std::function<void(QString)> broken)
      : _owner(owner), _sink(std::move(sink)), _broken(std::move(broken)) {}

  // Throws if the device does not open. The source is dropped first and nothing is connected yet,
  // so a later stop() returns at once.
  void start(const QAudioDevice& device) {
    _source = std::make_unique<QAudioSource>(device, pcmFormat());
    _io = _source->start();
    if (!_io || _source->error() != QAudio::NoError) {
      _source.reset();
      throw std::runtime_error("The microphone could not be opened");
    }
    connect(_io, &QIODevice::readyRead, this, &LevelTap::pull);
    // A stop without an error is ignored. The report is queued because its receiver stops this tap
    // and so destroys the source that is emitting the signal; with the tap as context, the queued
    // call is dropped if the tap is gone by then.
    connect(_source.get(), &QAudioSource::stateChanged, this, [this](QAudio::State state) {
      if (state != QAudio::StoppedState || !_source || _source->error() == QAudio::NoError) return;
      QMetaObject::invokeMethod(this, [this] { if (_broken) _broken(QStringLiteral("The microphone stopped")); },
                                Qt::QueuedConnection);
    });
  }
  // Takes what the device holds still, then closes it.
  void stop() {
    if (!_source) return;
    pull();
    // Disconnected before the source stops, so that closing it calls neither pull() nor the
    // handler for a lost device.
    _io->disconnect(this);
    _source->disconnect(this);
    _source->stop();
    _source.reset();
    _io = nullptr;
  }

 private:
  // The sink gets the bytes as they arrive, while the meter needs whole samples. Bytes of a split
  // sample wait in _carry: 5 bytes give 2 samples and leave 1 byte for the next read.
  void pull() {
    if (!_io) return;
    QByteArray data = _io->readAll();
    if (data.isEmpty()) return;
    if (_sink) _sink(data);
    _carry += data;
    const std::size_t samples = std::size_t(_carry.size()) / sizeof(qint16);
    const auto levels = _meter.feed(reinterpret_cast<const qint16*>(_carry.constData()), samples);
    _carry.remove(0, qsizetype(samples * sizeof(qint16)));
    for (double dbfs : levels) emit _owner->level(dbfs);
  }

  VoiceCapture* _owner;
  Sink _sink;
  std::function<void(QString)> _broken;
  std::unique_ptr<QAudioSource> _source;
  QIODevice* _io = nullptr;
  QByteArray _carry;
  PcmLevelMeter _meter{VoiceFormat::kSampleRate, VoiceFormat::kChannels};
};

#if defined(__linux__)
// Qt's GStreamer recorder loses most of the sound of an audio-only recording, so the samples of
// the level tap are encoded by our own pipeline instead.
class PcmVoiceCapture final : public VoiceCapture {
 public:
  ~PcmVoiceCapture() override { abandon(); }

  QCoro::Task<bool> hasPermission() override { co_return true; }

  QCoro::Task<void> start(QString path) override {
    // A recording still running is dropped together with its file before the new one begins.
    abandon();
    const QAudioDevice device = microphone();
    _encoder = std::make_shared<AacFileEncoder>(path, VoiceFormat::kSampleRate, VoiceFormat::kChannels,
                                                VoiceFormat::kBitRate);
    _path = path;
    _tap = std::make_unique<LevelTap>(
        this, [this](const QByteArray& pcm) { encode(pcm); }, [this](QString error) { breakOff(error); });
    try {
      _tap->start(device);
    } catch (...) {
      abandon();
      throw;
    }
    co_return;
  }

  QCoro::Task<std::optional<QString>> stop() override {
    if (!_encoder) co_return std::nullopt;
    // The tap's final read can still call encode(), so the encoder must stay in place until this
    // returns, and is checked again below.
    _tap->stop();
    _tap.reset();
    std::shared_ptr<AacFileEncoder> encoder = std::move(_encoder);
    // With _path empty, a breakOff() already queued by encode() returns early: the failure is
    // thrown here and not emitted as well.
    const QString path = std::exchange(_path, QString());
    if (!encoder) {
      // The last samples broke the encoder.
      QFile::remove(path);
      throw std::runtime_error("The voice encoder stopped");
    }
    try {
      // The worker holds its own reference to the encoder, and after this point only locals are
      // used. The members are already cleared, so a second stop() gives none and abandon() cannot
      // remove this file.
      auto finishing = runOnWorker([encoder] {
        encoder->finish(std::chrono::seconds(20));
        return true;
      });
      co_await std::move(finishing);
    } catch (...) {
      QFile::remove(path);
      throw;
    }
    co_return std::optional<QString>(path);
  }

 private:
  void encode(const QByteArray& pcm) {
    if (!_encoder) return;
    try {
      _encoder->write(pcm);
    } catch (const std::exception& e) {
      // The tap is inside its own read here: it is dropped once that has returned.
      _encoder.reset();
      QMetaObject::invokeMethod(this, [this, text = QString::fromUtf8(e.what())] { breakOff(text); },
                                Qt::QueuedConnection);
    }
  }
  // An empty _path means that no recording is left to break off. The file is removed before the
  // signal goes out.
  void breakOff(const QString& error) {
    if (_path.isEmpty()) return;
    abandon();
    emit failed(error);
  }
  // Drops a running recording and its file.
  void abandon() {
    if (_tap) _tap->stop();
    _tap.reset();
    _encoder.reset();
    if (!_path.isEmpty()) QFile::remove(std::exchange(_path, QString()));
  }

  std::shared_ptr<AacFileEncoder> _encoder;
  std::unique_ptr<LevelTap> _tap;
  QString _path;
};
#endif

// Qt Multimedia's recorder writes the file; the level tap beside it reads the same microphone.
class RecorderVoiceCapture final : public VoiceCapture {
 public:
  RecorderVoiceCapture() {
    _session.setAudioInput(&_input);
    _session.setRecorder(&_recorder);
    QMediaFormat format(QMediaFormat::Mpeg4Audio);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    _recorder.setMediaFormat(format);
    _recorder.setEncodingMode(QMediaRecorder::ConstantBitRateEncoding);
    _recorder.setAudioBitRate(VoiceFormat::kBitRate);
    _recorder.setAudioSampleRate(VoiceFormat::kSampleRate);
    _recorder.setAudioChannelCount(VoiceFormat::kChannels);
    connect(&_recorder, &QMediaRecorder::errorOccurred, this,
            [this](QMediaRecorder::Error, const QString& text) { breakOff(text); });
  }
  ~RecorderVoiceCapture() override {
    // Cleared before the recorder stops, so that an error it raises while stopping does not emit
    // failed() from the destructor.
    if (_running) {
      _running = false;
      _recorder.stop();
      QFile::remove(_path);
    }
  }

  QCoro::Task<bool> hasPermission() override { co_return true; }

  QCoro::Task<void> start(QString path) override {
    const QAudioDevice device = microphone();
    _input.setDevice(device);
    _path = path;
    _recorder.setOutputLocation(QUrl::fromLocalFile(path));
    _running = true;
    _recorder.record();
    // record() may have switched the state already, in which case nothing is awaited. Otherwise
    // each change has 10 s to arrive; a timeout or a stopped state ends the start with an error.
    while (_recorder.recorderState() != QMediaRecorder::RecordingState) {
      auto changed = qCoro(&_recorder, &QMediaRecorder::recorderStateChanged, std::chrono::seconds(10));
      const auto state = co_await std::move(changed);
      if (!state || *state == QMediaRecorder::StoppedState) {
        const QString error = _recorder.errorString();
        _running = false;
        _recorder.stop();
        QFile::remove(path);
        throw std::runtime_error((error.isEmpty() ? QStringLiteral("The recorder did not start") : error).toStdString());
      }
    }
    // The null sink makes this tap measure only. It opens the microphone after the recorder runs,
    // and if that fails the whole recording is given up, since start() must leave no file behind.
    _tap = std::make_unique<LevelTap>(this, nullptr, [this](QString error) { breakOff(error); });
    try {
      _tap->start(device);
    } catch (...) {
      _tap.reset();
      _running = false;
      _recorder.stop();
      QFile::remove(std::exchange(_path, QString()));
      throw;
    }
    co_return;
  }

  QCoro::Task<std::optional<QString>> stop() override {
    if (!_running) co_return std::nullopt;
    if (_tap) _tap->stop();
    _tap.reset();
    // From here breakOff() ignores errors, so one raised while the file is being closed is not
    // emitted; the check after the wait throws it instead.
    _running = false;
    const QString path = std::exchange(_path, QString());
    _recorder.stop();
    while (_recorder.recorderState() != QMediaRecorder::StoppedState) {
      auto changed = qCoro(&_recorder, &QMediaRecorder::recorderStateChanged, std::chrono::seconds(20));
      if (!(co_await std::move(changed))) break;
    }
    if (_recorder.error() != QMediaRecorder::NoError || !QFile::exists(path)) {
      QFile::remove(path);
      throw std::runtime_error(_recorder.errorString().toStdString());
    }
    co_return std::optional<QString>(path);
  }

 private:
  // The tap and the recorder can both report the same lost device. The first report clears
  // _running, so failed() is emitted once per recording.
  void breakOff(const QString& error) {
    if (!_running) return;
    _running = false;
    if (_tap) _tap->stop();
    _recorder.stop();
    QFile::remove(std::exchange(_path, QString()));
    emit failed(error);
  }

  QMediaCaptureSession _session;
  QAudioInput _input;
  QMediaRecorder _recorder;
  std::unique_ptr<LevelTap> _tap;
  QString _path;
  bool _running = false;
};

}  // namespace

std::unique_ptr<VoiceCapture> makeVoiceCapture() {
#if defined(__linux__)
  return std::make_unique<PcmVoiceCapture>();
#else
  return std::make_unique<RecorderVoiceCapture>();
#endif
}

// Only Linux depends on the encoder being available. Elsewhere the answer is fixed, and a missing
// microphone shows when start() throws.
bool voiceRecordingAvailable() {
#if defined(__linux__)
  return AacFileEncoder::available();
#else
  return true;
#endif
}

}  // namespace bw
