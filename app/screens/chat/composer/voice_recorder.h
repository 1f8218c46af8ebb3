#pragma once
// The composer's voice recording: starts the microphone recorder into a temporary
// "zq_voice_<start ms>.m4a" file, collects a level per report, and on stop hands the page a
// `RecordedVoice` (or throws it away). The file is deleted after sending and after cancelling.

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include "app/services/media/voice_capture.h"
#include "app/state/dedaro_rarod.h"

class QWidget;

namespace bw {

// A finished recording: the whole file, its length and the 40 bars of its waveform.
struct RecordedVoice {
  QByteArray bytes;
  int durationMs = 0;
  QList<double> waveform;
};

// What a recorder is made with; tests give their own recorder, clock and folder.
struct VoiceRecorderOptions {
  std::function<std::unique_ptr<VoiceCapture>()> makeCapture = &makeVoiceCapture;
  std::function<qint64()> now;             // ms since 1970-01-01 UTC; the computer's clock when empty
  std::function<QString()> folder;         // the private temporary folder when empty
  std::function<bool()> available;         // availableHere() when empty
};

class VoiceRecorder : public QObject {
  Q_OBJECT
 public:
  using Options = VoiceRecorderOptions;

  // `owner` is the composer: notices open over it while it is shown.
  explicit VoiceRecorder(QWidget* owner) : VoiceRecorder(owner, Options{}) {}
  VoiceRecorder(QWidget* owner, Options options);
  // Leaving the view tree while recording sends nothing and deletes the file.
  ~VoiceRecorder() override;

  // The microphone face's action; failures are shown in a notice over the owner.
  QCoro::Task<> startRecording();
  // The red send button (true) or "Cancel" (false).
  QCoro::Task<> stopRecording(bool send);

  // A recording runs (the recording row and the red send face show).
  bool recording() const { return _recordStart.has_value(); }
  // Whether this computer can record at all; the composer says so instead of recording.
  bool available() const;
  // The same for the platform's recorder, without making one (checked once per process).
  static bool availableHere();
  // The running clock of the recording row ("0:07"), or "0:00" when none runs.
  QString clockText() const;
  const std::optional<QString>& recordPath() const { return _recordPath; }
  const QList<double>& levels() const { return _levels; }

  // The 40 bars of a list of levels: each the loudest level of its slice, 0.3 each for none.
  static QList<double> downsample(const QList<double>& levels);
  // A report's dBFS as a level: -50 and below give 0, 0 gives 1, linear between.
  static double levelOf(double dbfs);
  // Whole minutes, ":", seconds with two digits.
  static QString clockLabel(qint64 elapsedMs);

 signals:
  // The recording row is to be redrawn: a start, a stop, and every 250 ms while recording.
  void changed();
  // A recording to send (`Composer.onVoice`).
  void voiceRecorded(const RecordedVoice& voice);

 private:
  VoiceCapture& recorder();
  qint64 now() const;
  bool ownerShown() const;
  void onFailed(const QString& error);
  void deleteFile(const QString& path);

  QPointer<QWidget> _owner;
  Options _options;
  std::unique_ptr<VoiceCapture> _recorder;
  std::optional<QString> _recordPath;
  QList<double> _levels;
  QMetaObject::Connection _amplitudeSub;
  std::optional<qint64> _recordStart;
  QTimer _clock;
  bool _busy = false;  // a start or stop is under way
};

// Sends a recording as a "VOICE" message of type "audio/m4a" with its length and waveform, never
// view-once, to the chat that `target` names (its user or its group).
QCoro::Task<> sendRecordedVoice(DedaroRarod& state, RecordedVoice voice, std::optional<QString> replyToId,
                                MediaSendOptions target);

}  // namespace bw
