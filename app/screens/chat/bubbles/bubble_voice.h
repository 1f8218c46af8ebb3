#pragma once
// The voice note inside a bubble: a play/pause button, the waveform that fills in as the note
// plays and seeks where it is pressed, and the time label. It is painted by the list like every
// bubble; what it shows is a function of the note's media map and the voice player at that moment.

#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QLineF>
#include <QRectF>
#include <QString>
#include <nlohmann/json.hpp>

#include "app/theme/app_colors.h"

class QPainter;

namespace bw {

class VoicePlayer;

// The note as the row reads it, made once per layout of the row.
struct VoiceContent {
  using Json = nlohmann::ordered_json;
  std::optional<Json> media;  // none: the "Voice message unavailable" row
  bool mine = false;
  QString mediaUrl;
  qint64 durationMs = 0;
  std::shared_ptr<const std::vector<double>> waveform;  // the map's "waveform" as numbers; empty when absent

  static VoiceContent of(const std::optional<Json>& media, bool mine);
  QSizeF size() const;
};

// What the row shows now.
struct VoiceView {
  bool current = false;
  bool loading = false;
  bool playing = false;
  double progress = 0;  // 0..1
  QString label;        // the time label
  bool operator==(const VoiceView&) const = default;
};
VoiceView voiceViewOf(const VoiceContent& content, const VoicePlayer& player);

// The parts of the row inside `row` (its 240 x 40 box).
struct VoiceRowGeometry {
  QRectF button, wave, label;
};
VoiceRowGeometry voiceGeometry(const VoiceView& view, const QRectF& row);

// The waveform: always 40 bars, each centred in its slot, the played ones in the played colour.
struct WavePainter {
  std::shared_ptr<const std::vector<double>> waveform;
  double progress = 0;
  QColor playedColor;
  QColor restColor;

  struct Bar {
    QLineF line;
    double thickness = 0;
    bool played = false;
  };
  std::vector<Bar> bars(QSizeF area) const;
  void paint(QPainter& painter, const QRectF& area) const;
  // A new painter draws anew when its progress moved or its waveform is another list.
  bool shouldRepaint(const WavePainter& old) const {
    return progress != old.progress || waveform != old.waveform;
  }
};

// Minutes, ":", seconds with two digits (0:07, 1:05, 75:00).
QString voiceClockText(qint64 ms);

void paintVoiceContent(QPainter& painter, const VoiceContent& content, const VoicePlayer& player, const QRectF& row,
                       const AppColors& colors, double spinPhase);

enum class VoiceHit { none, button, wave };
// What a point of the row is; `fraction` receives the place on the waveform (0..1).
VoiceHit hitVoice(const VoiceContent& content, const VoicePlayer& player, const QRectF& row, QPointF point,
                  double* fraction = nullptr);

// The bubble's side: the padded frame around the row, the row inside a laid-out bubble, and the
// pointer. A press on the current note's waveform seeks at once and a drag goes on seeking; a
// click on the button plays, pauses or resumes.
struct BubbleLayout;
QSizeF voiceFrameSize(const VoiceContent& content);
QRectF voiceRowIn(const BubbleLayout& layout);
bool pressVoice(const BubbleLayout& layout, QPointF point);
void dragVoice(const BubbleLayout& layout, QPointF point);
bool clickVoice(const BubbleLayout& layout, QPointF point);

// The player every voice row reads and drives: the process-wide one, or a test's in its place.
VoicePlayer& bubbleVoicePlayer();
class ScopedBubbleVoicePlayer {
 public:
  explicit ScopedBubbleVoicePlayer(VoicePlayer* player);
  ~ScopedBubbleVoicePlayer();
  ScopedBubbleVoicePlayer(const ScopedBubbleVoicePlayer&) = delete;
  ScopedBubbleVoicePlayer& operator=(const ScopedBubbleVoicePlayer&) = delete;

 private:
  VoicePlayer* _previous;
};

}  // namespace bw
