#pragma once
// The composer's strip while a voice note is recorded: the input box turns into the recording row
// ("Cancel", a red dot, the running clock and "Recording…", inside a red border) and the round
// send button beside it turns red. It shows itself while its recorder records.
//
// A chat page makes one recorder and one bar for its composer when the first recording starts
// from the microphone face, and shows the bar in place of the input strip while
// `VoiceRecorder::recording()`; the bar's buttons stop the recorder themselves, and
// `VoiceRecorder::voiceRecorded` carries the note to the page.

#include <QWidget>

class QAbstractButton;
class QLabel;

namespace bw {

class IconButton;
class VoiceRecorder;

class VoiceRecordBar : public QWidget {
  Q_OBJECT
 public:
  explicit VoiceRecordBar(VoiceRecorder* recorder, QWidget* parent = nullptr);

  IconButton* cancelButton() const { return _cancel; }
  QAbstractButton* sendButton() const { return _send; }
  QString clockText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void refresh();

  VoiceRecorder* _recorder;
  IconButton* _cancel;
  QLabel* _clock;
  QLabel* _label;
  QAbstractButton* _send;
  QWidget* _box;
};

}  // namespace bw
