/*
 * Lays out, paints and drives the voice note row of a bubble. VoiceContent holds what was read
 * from the media map, and voiceViewOf combines it with the player's state at the moment of the
 * call, so no play state is kept here. Painting and hit testing both go through voiceViewOf and
 * voiceGeometry, which keeps the pressed areas equal to the painted ones. The press, drag and
 * click functions turn a point into a seek or a toggle on the player from bubbleVoicePlayer, and
 * start that work without waiting for it.
 */
#include "app/screens/chat/bubbles/bubble_voice.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include "app/l10n/tr.h"
#include "app/screens/chat/bubbles/message_bubble.h"
#include "app/services/core/detached.h"
#include "app/services/media/voice_player.h"
#include "app/widgets/voice_icons.h"

namespace bw {
namespace {

constexpr int kBars = 40;
constexpr double kRowWidth = 240;
constexpr double kRowHeight = 40;
constexpr double kButton = 34;
constexpr double kWaveHeight = 30;
constexpr double kLabelGap = 8;
constexpr double kPad = 10;  // the padded frame around the row, above the time corner's room

// Pixel sizes are whole numbers, so 11.5 becomes 12 and 12.5 becomes 13. The floor of 1 is there
// because Qt refuses a pixel size of 0 or less.
QFont fontOf(double px, int weight = 400) {
  QFont f = QGuiApplication::font();
  f.setPixelSize(std::max(1, int(std::lround(px))));
  f.setWeight(QFont::Weight(weight));
  return f;
}

QColor withAlpha(QColor c, double a) {
  c.setAlphaF(c.alphaF() * a);
  return c;
}

// Returns a reference to the pointer itself, so ScopedBubbleVoicePlayer can replace it; null means
// the process-wide player is used.
VoicePlayer*& playerOverride() {
  static VoicePlayer* player = nullptr;
  return player;
}

}  // namespace

// Part seconds are cut, not rounded: 65999 ms gives "1:05". A negative time shows as 0:00.
QString voiceClockText(qint64 ms) {
  const qint64 seconds = std::max<qint64>(0, ms) / 1000;
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// A field that is absent or of the wrong type keeps its default, and media that is not an object
// leaves `media` empty, which selects the unavailable row. The waveform pointer is set in either
// case, at worst to an empty list.
VoiceContent VoiceContent::of(const std::optional<Json>& media, bool mine) {
  VoiceContent c;
  c.mine = mine;
  auto levels = std::make_shared<std::vector<double>>();
  if (media && media->is_object()) {
    c.media = *media;
    const auto url = media->find("mediaUrl");
    if (url != media->end() && url->is_string()) c.mediaUrl = QString::fromStdString(url->get<std::string>());
    const auto duration = media->find("durationMs");
    // Read as a double, so a fractional duration is accepted and cut to whole milliseconds.
    if (duration != media->end() && duration->is_number()) c.durationMs = std::max<qint64>(0, qint64(duration->get<double>()));
    const auto wave = media->find("waveform");
    if (wave != media->end() && wave->is_array()) {
      // A level that is not a number counts as silence.
      for (const Json& v : *wave) levels->push_back(v.is_number() ? v.get<double>() : 0.0);
    }
  }
  c.waveform = std::move(levels);
  return c;
}

QSizeF VoiceContent::size() const { return media ? QSizeF(kRowWidth, kRowHeight) : QSizeF(200, kRowHeight); }

// A note the player does not hold shows progress 0 and its full length. For the current one,
// position 15000 of 60000 ms gives progress 0.25 and the label "0:15".
VoiceView voiceViewOf(const VoiceContent& content, const VoicePlayer& player) {
  VoiceView v;
  v.current = content.media && !content.mediaUrl.isEmpty() && player.isCurrent(content.mediaUrl);
  const qint64 position = v.current ? player.position().count() : 0;
  // The length from the media map stands in until the player reports at least 1 ms; if both are 0,
  // the progress below stays 0 rather than dividing by zero.
  const qint64 total = v.current && player.duration().count() >= 1 ? player.duration().count() : content.durationMs;
  v.loading = v.current && player.loading();
  v.playing = v.current && player.playing();
  v.progress = v.current && total > 0 ? std::clamp(double(position) / double(total), 0.0, 1.0) : 0.0;
  // A note paused midway keeps showing its position; one at rest at the start shows the total.
  v.label = voiceClockText(v.current && (v.playing || position > 0) ? position : total);
  return v;
}

// The button is fixed on the left, the label is as wide as its text on the right, and the waveform
// gets the rest. In a row from 0 to 240 with a label 30 wide, the waveform runs from 36 to 202.
VoiceRowGeometry voiceGeometry(const VoiceView& view, const QRectF& row) {
  VoiceRowGeometry g;
  const double labelWidth = std::ceil(QFontMetricsF(fontOf(11.5)).horizontalAdvance(view.label)) + 1;
  g.button = QRectF(row.left(), row.center().y() - kButton / 2, kButton, kButton);
  g.label = QRectF(row.right() - labelWidth, row.top(), labelWidth, row.height());
  const double waveLeft = g.button.right() + 2;
  g.wave = QRectF(waveLeft, row.center().y() - kWaveHeight / 2, std::max(0.0, g.label.left() - kLabelGap - waveLeft),
                  kWaveHeight);
  return g;
}

// Coordinates are relative to the area's own top left; paint translates to it.
std::vector<WavePainter::Bar> WavePainter::bars(QSizeF area) const {
  const double w = area.width(), h = area.height();
  const double slot = w / kBars;
  const double thickness = std::clamp(0.55 * slot, 1.5, 4.0);
  const std::size_t n = waveform ? waveform->size() : 0;
  std::vector<Bar> out;
  out.reserve(kBars);
  for (int i = 0; i < kBars; ++i) {
    double level = 0.35;
    if (n > 0) {
      // Picks one level per bar without averaging. With 3 levels, bars 0 to 13 take the first, 14
      // to 26 the second and 27 to 39 the third; with 100 levels, bar 1 takes index 2.
      const std::size_t index = std::min(n - 1, std::size_t(i) * n / kBars);
      level = std::clamp(std::abs((*waveform)[index]), 0.0, 1.0);
    }
    // Silence still shows as a bar 3 high. The inner min keeps the lower bound from passing the
    // upper one in an area less than 3 high, which std::clamp does not allow.
    const double barHeight = std::clamp(level * h, std::min(3.0, h), h);
    const double x = i * slot + slot / 2;
    // At progress 0.5, bars 0 to 20 count as played.
    out.push_back(Bar{QLineF(x, (h - barHeight) / 2, x, (h + barHeight) / 2), thickness, double(i) / kBars <= progress});
  }
  return out;
}

void WavePainter::paint(QPainter& p, const QRectF& area) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(area.topLeft());
  for (const Bar& bar : bars(area.size())) {
    p.setPen(QPen(bar.played ? playedColor : restColor, bar.thickness, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(bar.line);
  }
  p.restore();
}

void paintVoiceContent(QPainter& p, const VoiceContent& content, const VoicePlayer& player, const QRectF& row,
                       const AppColors& c, double spinPhase) {
  const QColor played = content.mine ? c.onAccent : c.accentText;
  const QColor rest = withAlpha(content.mine ? c.onAccent : c.mutedText, 0.45);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (!content.media) {
    const QRectF icon(row.left(), row.center().y() - 9, 18, 18);
    paintVoiceIcon(p, VoiceIcon::micOff, icon, rest);
    p.setFont(fontOf(12.5));
    p.setPen(rest);
    p.drawText(QRectF(icon.right() + 8, row.top(), row.right() - icon.right() - 8, row.height()),
               Qt::AlignLeft | Qt::AlignVCenter, l10n().voiceUnavailable());
    p.restore();
    return;
  }
  const VoiceView view = voiceViewOf(content, player);
  const VoiceRowGeometry g = voiceGeometry(view, row);
  if (view.loading) {
    p.setPen(QPen(played, 2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt measures arcs in sixteenths of a degree, counter-clockwise when positive, so the minus
    // sign turns the ring clockwise: a phase of 0.25 starts it at -1440, a quarter turn. The arc
    // spans three quarters of the circle.
    p.drawArc(QRectF(g.button.center().x() - 10, g.button.center().y() - 10, 20, 20), int(-spinPhase * 360 * 16),
              270 * 16);
  } else {
    paintVoiceIcon(p, view.playing ? VoiceIcon::pauseCircle : VoiceIcon::playCircle, g.button, played);
  }
  WavePainter{content.waveform, view.progress, played, rest}.paint(p, g.wave);
  p.setFont(fontOf(11.5));
  p.setPen(content.mine ? withAlpha(c.onAccent, 0.85) : c.mutedText);
  p.drawText(g.label, Qt::AlignRight | Qt::AlignVCenter, view.label);
  p.restore();
}

// `fraction` is written only when the result is `wave`; callers must not read it otherwise.
VoiceHit hitVoice(const VoiceContent& content, const VoicePlayer& player, const QRectF& row, QPointF point,
                  double* fraction) {
  if (!content.media) return VoiceHit::none;
  const VoiceView view = voiceViewOf(content, player);
  const VoiceRowGeometry g = voiceGeometry(view, row);
  if (g.button.contains(point)) return VoiceHit::button;
  // Only the current note seeks; another note is started with its button.
  if (view.current && g.wave.contains(point) && g.wave.width() > 0) {
    if (fraction) *fraction = (point.x() - g.wave.left()) / g.wave.width();
    return VoiceHit::wave;
  }
  return VoiceHit::none;
}

// A playable note gives 260 x 72: 240 plus 10 on both sides, and 10 above the 40 high row with 22
// below. voiceRowIn takes the same padding off again, so the two must change together.
QSizeF voiceFrameSize(const VoiceContent& content) {
  return QSizeF(content.size().width() + 2 * kPad, kPad + content.size().height() + 22);
}

QRectF voiceRowIn(const BubbleLayout& layout) {
  const QRectF& r = layout.contentRect;
  return QRectF(r.left() + kPad, r.top() + kPad, r.width() - 2 * kPad, kRowHeight);
}

// Returns false on the button, which clickVoice handles.
bool pressVoice(const BubbleLayout& layout, QPointF point) {
  if (!layout.voice) return false;
  double fraction = 0;
  VoicePlayer& player = bubbleVoicePlayer();
  if (hitVoice(*layout.voice, player, voiceRowIn(layout), point, &fraction) != VoiceHit::wave) return false;
  detached(player.seek(fraction));
  return true;
}

// Unlike pressVoice, this does not test whether the point is on the waveform: a drag that strays
// above, below or past an end goes on seeking, clamped to 0 or 1.
void dragVoice(const BubbleLayout& layout, QPointF point) {
  if (!layout.voice) return;
  VoicePlayer& player = bubbleVoicePlayer();
  if (!voiceViewOf(*layout.voice, player).current) return;
  const VoiceRowGeometry g = voiceGeometry(voiceViewOf(*layout.voice, player), voiceRowIn(layout));
  if (g.wave.width() <= 0) return;
  detached(player.seek(std::clamp((point.x() - g.wave.left()) / g.wave.width(), 0.0, 1.0)));
}

bool clickVoice(const BubbleLayout& layout, QPointF point) {
  if (!layout.voice || !layout.voice->media) return false;
  VoicePlayer& player = bubbleVoicePlayer();
  if (hitVoice(*layout.voice, player, voiceRowIn(layout), point) != VoiceHit::button) return false;
  // The row waits for nothing and shows no failure of the start.
  detached(player.toggle(*layout.voice->media));
  return true;
}

VoicePlayer& bubbleVoicePlayer() {
  VoicePlayer* player = playerOverride();
  return player ? *player : VoicePlayer::instance();
}

// Keeps the earlier override and puts it back at the end, so guards may nest if they end in
// reverse order. The player is not owned and must outlive the guard.
ScopedBubbleVoicePlayer::ScopedBubbleVoicePlayer(VoicePlayer* player) : _previous(playerOverride()) {
  playerOverride() = player;
}

ScopedBubbleVoicePlayer::~ScopedBubbleVoicePlayer() { playerOverride() = _previous; }

}  // namespace bw
