#pragma once
// The small views every call view is built from: the round call buttons, the link-quality badge,
// the speaking marks round a tile or an avatar, the snapshot notice, the save-picture button and
// the sharing banner. Each draws from what it was given; the owner sets new values.

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QWidget>

#include "app/services/calls/link_quality.h"
#include "app/widgets/call_icons.h"

class QVariantAnimation;

namespace bw {

// The colours with a meaning in the call views.
namespace callColors {
inline const QColor speaking{0xFF3FD07A};
inline const QColor weak{0xFFFFA726};
inline const QColor lost{0xFFEF5350};
inline const QColor hangUp{0xFFE5484D};
inline const QColor answer{0xFF2EB67D};
}  // namespace callColors

// A call's text in a short note over `context`'s window for 3 s; nothing without a context.
void showCallError(QWidget* context, const QString& text);

// A font of `px` logical pixels and `weight`, for the call views' fixed type sizes.
QFont callFont(qreal px, int weight = QFont::Normal);

// A round button with an icon; with a label, the label (70 % white, 12 px) sits below the circle
// and is the accessible name too.
class CallRoundButton : public QAbstractButton {
  Q_OBJECT
 public:
  CallRoundButton(CallIcon icon, int diameter, int iconSize, QWidget* parent = nullptr);
  void setLook(CallIcon icon, QColor background, QColor foreground);
  void setLabel(const QString& label);
  CallIcon icon() const { return _icon; }
  QColor background() const { return _background; }
  QString label() const { return _label; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  CallIcon _icon;
  int _diameter;
  int _iconSize;
  QColor _background{0, 0, 0, 140};
  QColor _foreground{Qt::white};
  QString _label;
};

// Nothing at all for a good link (hidden, so it takes no room); the icon and, with `showLabel`,
// the text on a dark pill otherwise. The text is the accessible name in both forms.
class QualityBadge : public QWidget {
  Q_OBJECT
 public:
  QualityBadge(LinkQuality quality, bool showLabel, QWidget* parent = nullptr);
  void setQuality(LinkQuality quality);
  LinkQuality quality() const { return _quality; }
  QString text() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  LinkQuality _quality;
  bool _showLabel;
};

// A green border over the whole of its parent while someone speaks, fading in 150 ms. It follows
// the parent's size and never takes a click.
class SpeakingFrame : public QWidget {
  Q_OBJECT
 public:
  SpeakingFrame(int radius, QWidget* parent);
  void setSpeaking(bool speaking);
  bool speaking() const { return _speaking; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  int _radius;
  bool _speaking = false;
  qreal _opacity = 0;
  QVariantAnimation* _fade;
};

// Holds an avatar inside a ring 4 wider on every side, green while speaking.
class SpeakingRing : public QWidget {
  Q_OBJECT
 public:
  SpeakingRing(QWidget* avatar, QWidget* parent = nullptr);
  void setSpeaking(bool speaking);
  bool speaking() const;

 private:
  SpeakingFrame* _frame;
};

// The pill of a call's snapshot notice; each new text fades in anew over 200 ms, the same text
// again changes nothing. Never takes a click.
class SnapshotNotice : public QWidget {
  Q_OBJECT
 public:
  explicit SnapshotNotice(QWidget* parent = nullptr);
  void setText(std::optional<QString> text);
  const std::optional<QString>& text() const { return _text; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void _paintPill(QPainter& painter, const QString& text, qreal opacity);
  std::optional<QString> _text;
  std::optional<QString> _leaving;
  qreal _progress = 1;
  QVariantAnimation* _fade;
};

// The round dark button with a camera that saves a picture of the call.
class SavePictureButton : public QAbstractButton {
  Q_OBJECT
 public:
  SavePictureButton(int size, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {_size, _size}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int _size;
};

// The red bar while the own screen is shared, with its "Stop sharing" button.
class SharingBanner : public QWidget {
  Q_OBJECT
 public:
  SharingBanner(std::function<void()> onStop, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace bw
