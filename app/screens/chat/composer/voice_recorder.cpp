/*
 * Takes one voice note at a time from the microphone permission to finished bytes, and sends such
 * a note through the state. Both start and stop are coroutines: _busy shuts out a second call
 * while one is suspended, and _recordStart, set only once the capture has started, is what counts
 * as recording. After each wait on the capture the code checks that the recorder still lives
 * before it touches a member. Whatever ends a recording also clears _recordStart and emits
 * changed, so the bar follows.
 */
#include "app/screens/chat/composer/voice_recorder.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QWidget>

#include "app/l10n/tr.h"
#include "app/screens/chat/bubbles/bubble_voice.h"
#include "app/services/core/detached.h"
#include "app/utils/errors.h"
#include "app/utils/life_guard.h"
#include "app/utils/private_temp_dir.h"
#include "app/widgets/notice_dialog.h"

namespace bw {

namespace {
constexpr int kBars = 40;
constexpr qint64 kShortestMs = 500;
}  // namespace

VoiceRecorder::VoiceRecorder(QWidget* owner, Options options) : QObject(owner), _owner(owner), _options(std::move(options)) {
  _clock.setInterval(250);
  // The tick only redraws the running clock, so it is skipped while the composer is hidden;
  // elapsed time comes from _recordStart and loses nothing by that.
  connect(&_clock, &QTimer::timeout, this, [this] {
    if (ownerShown()) emit changed();
  });
}

VoiceRecorder::~VoiceRecorder() {
  // First: what it started ends before the recorder goes.
  LifeGuard::end(this);
  _clock.stop();
  QObject::disconnect(_amplitudeSub);
  // The recorder goes first: it ends its file before the file is deleted.
  _recorder.reset();
  if (_recordStart && _recordPath) QFile::remove(*_recordPath);
}

// Makes the capture on first use and keeps it for later recordings, so the failed signal is
// connected exactly once.
VoiceCapture& VoiceRecorder::recorder() {
  if (!_recorder) {
    _recorder = _options.makeCapture();
    connect(_recorder.get(), &VoiceCapture::failed, this, &VoiceRecorder::onFailed);
  }
  return *_recorder;
}

qint64 VoiceRecorder::now() const {
  return _options.now ? _options.now() : QDateTime::currentMSecsSinceEpoch();
}

bool VoiceRecorder::ownerShown() const { return _owner && _owner->isVisible(); }

bool VoiceRecorder::available() const { return _options.available ? _options.available() : availableHere(); }

bool VoiceRecorder::availableHere() { return voiceRecordingAvailable(); }

QString VoiceRecorder::clockText() const { return clockLabel(_recordStart ? now() - *_recordStart : 0); }

QString VoiceRecorder::clockLabel(qint64 elapsedMs) { return voiceClockText(elapsedMs); }

// For example -25 dBFS gives 0.5, while -60 would give -0.2 and is clamped to 0.
double VoiceRecorder::levelOf(double dbfs) { return std::clamp((dbfs + 50.0) / 50.0, 0.0, 1.0); }

QList<double> VoiceRecorder::downsample(const QList<double>& levels) {
  const qsizetype n = levels.size();
  if (n == 0) return QList<double>(kBars, 0.3);
  QList<double> bars;
  bars.reserve(kBars);
  for (qsizetype i = 0; i < kBars; ++i) {
    // Slice i covers levels a up to but not including b. With 100 levels bar 0 takes 0 to 1 and
    // bar 1 takes 2 to 4. With 10 levels the bounds of bar 0 would both be 0, so a + 1 keeps one
    // level in the slice, as max_element must not be read on an empty range; each level then fills
    // four bars.
    const qsizetype a = i * n / kBars;
    const qsizetype b = std::min(n, std::max((i + 1) * n / kBars, a + 1));
    bars.append(*std::max_element(levels.begin() + a, levels.begin() + b));
  }
  return bars;
}

QCoro::Task<> VoiceRecorder::startRecording() {
  if (_busy || recording()) co_return;
  const LifeGuard alive(this);
  if (!available()) {
    if (ownerShown()) {
      auto notice = showErrorNotice(_owner, l10n().voiceCouldNotStart(), l10n().voiceCantRecordHere());
      co_await std::move(notice);
    }
    co_return;
  }
  _busy = true;
  std::optional<QString> failure;
  try {
    auto asking = guarded(this, recorder().hasPermission());
    const std::optional<bool> allowed = co_await std::move(asking);
    // An empty result or an ended recorder leaves at once, without touching a member.
    if (!allowed || !alive) co_return;
    if (!*allowed) {
      _busy = false;
      if (ownerShown()) {
        auto notice = showWarningNotice(_owner, l10n().voiceNoMicrophone(), l10n().voiceAllowMicrophone());
        co_await std::move(notice);
      }
      co_return;
    }
    const QString folder = _options.folder ? _options.folder() : privateTempDir(QStringLiteral("zq_voice"));
    _recordPath = QDir(folder).filePath(QStringLiteral("zq_voice_%1.m4a").arg(now()));
    _levels.clear();
    auto starting = guarded(this, recorder().start(*_recordPath));
    const bool started = co_await std::move(starting);
    if (!started || !alive) co_return;
    // Levels are collected only from here until the stop disconnects them. The clock also begins
    // here, so time spent on the permission question is not part of the note's length.
    _amplitudeSub = connect(_recorder.get(), &VoiceCapture::level, this, [this](double dbfs) { _levels.append(levelOf(dbfs)); });
    _recordStart = now();
    _busy = false;
    emit changed();
    _clock.start();
  } catch (...) {
    // A catch block cannot contain co_await, so the text is kept and the notice is awaited below.
    failure = failureText(std::current_exception());
  }
  if (!alive || !failure) co_return;
  _busy = false;
  if (ownerShown()) {
    auto notice = showErrorNotice(_owner, l10n().voiceCouldNotStart(), *failure);
    co_await std::move(notice);
  }
}

QCoro::Task<> VoiceRecorder::stopRecording(bool send) {
  if (_busy || !recording()) co_return;
  const LifeGuard alive(this);
  _busy = true;
  // Copied because _recordStart is cleared before the length is worked out from it.
  const std::optional<qint64> start = _recordStart;
  _clock.stop();
  QObject::disconnect(_amplitudeSub);
  _amplitudeSub = {};
  std::optional<QString> path;
  std::exception_ptr error;
  try {
    auto stopping = guarded(this, recorder().stop());
    auto stopped = co_await std::move(stopping);
    if (!stopped) co_return;
    path = std::move(*stopped);
  } catch (...) {
    error = std::current_exception();
  }
  if (!alive) co_return;
  const qint64 stoppedAt = now();
  // The row closes before the file is read or any error is shown, so the composer is usable again
  // whatever happens next.
  _recordStart.reset();
  _busy = false;
  emit changed();
  if (error) {
    // The recorder removed what it could not complete.
    if (ownerShown()) detached(showErrorNotice(_owner, l10n().voiceRecordingFailed(), failureText(error)));
    co_return;
  }
  if (!path || !start) co_return;
  const qint64 length = stoppedAt - *start;
  // A note of 499 ms is dropped just like a cancelled one, without a notice; one of 500 ms is
  // sent.
  if (send && length >= kShortestMs) {
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly)) {
      deleteFile(*path);
      throw StateError(QStringLiteral("cannot read the recording: ") + file.errorString());
    }
    RecordedVoice voice{file.readAll(), int(length), downsample(_levels)};
    file.close();
    // The note carries the bytes themselves, so the file can be deleted right after.
    emit voiceRecorded(voice);
  }
  deleteFile(*path);
}

void VoiceRecorder::onFailed(const QString& error) {
  // The recorder has ended the recording and removed its file.
  _clock.stop();
  QObject::disconnect(_amplitudeSub);
  _amplitudeSub = {};
  // Read before the reset. A failure that arrives before the recording counts as running gives no
  // notice here.
  const bool wasRecording = recording();
  _recordStart.reset();
  emit changed();
  if (wasRecording && ownerShown()) detached(showErrorNotice(_owner, l10n().voiceRecordingFailed(), error));
}

void VoiceRecorder::deleteFile(const QString& path) {
  QFile::remove(path);  // a failure to delete is ignored
}

QCoro::Task<> sendRecordedVoice(DedaroRarod& state, RecordedVoice voice, std::optional<QString> replyToId,
                                MediaSendOptions target) {
  // These three fields are overwritten whatever the caller put in them; the rest of target goes
  // through as given.
  target.viewOnce = false;
  target.durationMs = voice.durationMs;
  Json waveform = Json::array();
  for (double level : voice.waveform) waveform.push_back(level);
  target.waveform = waveform;
  auto sending = state.sendMedia(std::move(voice.bytes), QStringLiteral("VOICE"), QStringLiteral("audio/m4a"),
                                 std::move(replyToId), std::move(target));
  co_await std::move(sending);
}

}  // namespace bw
