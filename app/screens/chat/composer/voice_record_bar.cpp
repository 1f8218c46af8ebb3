/*
 * Draws the recording row and steers a VoiceRecorder that it does not own. The state stays in the
 * recorder: a button click asks it to stop, its changed signal leads to refresh(), and refresh()
 * sets the bar's visibility, clock, texts and colours from what the recorder reports. Theme and
 * language changes take the same path. The red border is painted by the bar itself beneath the
 * box, which only holds the child widgets.
 */
#include "app/screens/chat/composer/voice_record_bar.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "app/l10n/tr.h"
#include "app/screens/chat/composer/voice_recorder.h"
#include "app/services/core/detached.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/voice_icons.h"

namespace bw {
namespace {

// The recording's red: the box's border, the dot and the send button.
constexpr QRgb kRecordingRed = AppColors::kDestructive;

void paintRedDisc(QPainter& p, const QRectF& box) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(kRecordingRed));
  p.drawEllipse(box);
}

// The round send face while recording: red with a white arrow.
class RecordSendButton : public QAbstractButton {
 public:
  explicit RecordSendButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFixedSize(46, 46);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The disc is inset by one pixel, so it measures 44 in the 46 pixel button and its smoothed
    // edge is not cut off. The 22 pixel arrow starts at 23 - 11 = 12 and so sits in the centre.
    paintRedDisc(p, QRectF(rect()).adjusted(1, 1, -1, -1));
    paintVoiceIcon(p, VoiceIcon::arrowUp, QRectF(width() / 2.0 - 11, height() / 2.0 - 11, 22, 22), Qt::white);
  }
};

// The red dot beside the clock.
class RecordingDot : public QWidget {
 public:
  explicit RecordingDot(QWidget* parent) : QWidget(parent) { setFixedSize(10, 10); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintRedDisc(p, QRectF(rect()));
  }
};

}  // namespace

VoiceRecordBar::VoiceRecordBar(VoiceRecorder* recorder, QWidget* parent) : QWidget(parent), _recorder(recorder) {
  setObjectName(QStringLiteral("voiceRecordBar"));
  auto* strip = new QHBoxLayout(this);
  strip->setContentsMargins(0, 0, 0, 0);
  strip->setSpacing(8);
  _box = new QWidget(this);
  _box->setMinimumHeight(46);
  auto* row = new QHBoxLayout(_box);
  row->setContentsMargins(6, 4, 12, 4);
  row->setSpacing(8);
  _cancel = new IconButton(Icon::close, l10n().voiceCancel(), _box);
  _clock = new QLabel(_box);
  _clock->setTextFormat(Qt::PlainText);
  QFont bold = _clock->font();
  bold.setBold(true);
  _clock->setFont(bold);
  _label = new QLabel(_box);
  _label->setTextFormat(Qt::PlainText);
  row->addWidget(_cancel);
  row->addWidget(new RecordingDot(_box));
  row->addWidget(_clock);
  row->addWidget(_label);
  row->addStretch(1);
  _send = new RecordSendButton(this);
  strip->addWidget(_box, 1);
  strip->addWidget(_send, 0, Qt::AlignBottom);

  // Neither click hides the bar. The recorder emits changed once it has stopped, and refresh()
  // then finds recording() false; a second click in the meantime is turned away by the recorder's
  // busy check.
  connect(_cancel, &QAbstractButton::clicked, this, [this] { detached(_recorder->stopRecording(false)); });
  connect(_send, &QAbstractButton::clicked, this, [this] { detached(_recorder->stopRecording(true)); });
  connect(_recorder, &VoiceRecorder::changed, this, &VoiceRecordBar::refresh);
  if (ThemeController* theme = ThemeController::instance()) connect(theme, &ThemeController::changed, this, &VoiceRecordBar::refresh);
  // Fills in texts and colours for the first time, and hides the bar unless a recording already
  // runs.
  refresh();
}

QString VoiceRecordBar::clockText() const { return _clock->text(); }

void VoiceRecordBar::refresh() {
  setVisible(_recorder->recording());
  _clock->setText(_recorder->clockText());
  _label->setText(l10n().voiceRecording());
  _cancel->setTooltipText(l10n().voiceCancel());
  _send->setToolTip(l10n().voiceSend());
  _send->setAccessibleName(l10n().voiceSend());
  QPalette palette = _label->palette();
  palette.setColor(QPalette::WindowText, appColors().mutedText);
  _label->setPalette(palette);
  palette.setColor(QPalette::WindowText, appColors().text);
  _clock->setPalette(palette);
  update();
}

void VoiceRecordBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor::fromRgba(kRecordingRed), 1.2));
  p.setBrush(appColors().surface);
  // Half of the 1.2 pen width is taken off each side, so the stroke lies wholly inside the box.
  // The radius 23 is half the minimum height of 46, which makes the ends half circles at that
  // height.
  p.drawRoundedRect(QRectF(_box->geometry()).adjusted(0.6, 0.6, -0.6, -0.6), 23, 23);
}

void VoiceRecordBar::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) refresh();
  QWidget::changeEvent(event);
}

}  // namespace bw
