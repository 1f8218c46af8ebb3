#pragma once
// What the full-screen media pages share: the black app bar (close, title, actions), their line
// icons, and how they are shown over the whole window and closed again.

#include <functional>
#include <optional>

#include <QTimer>
#include <QWidget>

#include "app/widgets/icon_button.h"

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace bw {

enum class ViewerIcon { download, chevronLeft, chevronRight, play, pause, volume, muted, link };
void paintViewerIcon(QPainter& painter, ViewerIcon icon, const QRectF& box, const QColor& color);

// A round button drawn with a viewer icon in white.
IconButton* viewerButton(ViewerIcon icon, const QString& tooltip, QWidget* parent);

// Black, 56 px: the close button, a title slot and the actions at the right.
class ViewerBar : public QWidget {
  Q_OBJECT
 public:
  explicit ViewerBar(QWidget* page);
  IconButton* closeButton() const { return _close; }
  QLabel* title() const { return _title; }
  // Puts `widget` before the title (the view-once flame).
  void addLeading(QWidget* widget);
  IconButton* addAction(ViewerIcon icon, const QString& tooltip);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QHBoxLayout* _row = nullptr;
  IconButton* _close = nullptr;
  QLabel* _title = nullptr;
};

// The middle of a full-screen page while it shows no picture or video: a white spinner (the
// download ring of a media URL, with its percentage), or a text in white with an optional button.
class StatusPane : public QWidget {
  Q_OBJECT
 public:
  explicit StatusPane(QWidget* parent);
  void showSpinner(std::optional<QString> mediaUrl = std::nullopt, double side = 36);
  // `opacity` of white; `px` the font size; `lineHeight` a factor of the font's height.
  void showText(const QString& text, double opacity, int px, double lineHeight = 1.0);
  // A button under the text (none: no button).
  void setAction(std::optional<QString> label, std::function<void()> run = {});
  bool spinning() const { return _spinning; }
  QString text() const;
  // The ring's label: the download's percentage while one runs, else none.
  std::optional<QString> ringLabel() const;
  QPushButton* actionButton() const { return _action; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool _spinning = true;
  std::optional<QString> _mediaUrl;
  double _side = 36;
  int _step = 0;
  QTimer _spin;
  QLabel* _label = nullptr;
  QPushButton* _action = nullptr;
  std::function<void()> _run;
};

// Shows `page` over the whole window: pushed on the outermost navigator above `context`, else as
// a window of its own.
void showOverWindow(QWidget* context, QWidget* page);
// Pushes `page` on the nearest navigator above `context` (a chat pane's page), else a window.
void showInPane(QWidget* context, QWidget* page);
// Takes `page` off its navigator when it is the top page, else closes its window.
void closeMediaPage(QWidget* page);

}  // namespace bw
