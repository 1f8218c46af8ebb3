/*
 * Gives the media pages their bar, their status area and their way on and off the screen.
 * showOverWindow() and showInPane() differ in the navigator they pick and share showOn(), which
 * opens a separate window when there is none; closeMediaPage() tells the two cases apart by the
 * page's parent. StatusPane switches between a spinner it paints itself, driven by a timer, and a
 * label with an optional button. Since showSpinner() hides that button, a caller that wants it
 * back must call setAction() afterwards.
 */
#include "app/screens/media/viewer_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/screens/chat/bubbles/bubble_media.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/navigator.h"

namespace bw {
namespace {

void showOn(Navigator* navigator, QWidget* page) {
  if (navigator) {
    navigator->push(page);
    page->setFocus(Qt::OtherFocusReason);
    return;
  }
  // Without a navigator the page is a window of its own, and closing that window deletes it.
  page->setAttribute(Qt::WA_DeleteOnClose);
  page->resize(960, 720);
  page->show();
  page->setFocus(Qt::OtherFocusReason);
}

}  // namespace

void paintViewerIcon(QPainter& p, ViewerIcon icon, const QRectF& box, const QColor& color) {
  IconBox units(p, box);
  // Lines and solid shapes go into separate paths because they need opposite settings: a pen
  // without a brush, then a brush without a pen. The points are laid out around (12, 12): the left
  // chevron's tip is at x 8.5 and the right one mirrors it at 15.5.
  QPainterPath stroke, fill;
  switch (icon) {
    case ViewerIcon::download:
      polyline(stroke, {{12, 4}, {12, 15}});
      polyline(stroke, {{7.5, 10.5}, {12, 15}, {16.5, 10.5}});
      polyline(stroke, {{5, 19.5}, {19, 19.5}});
      break;
    case ViewerIcon::chevronLeft:
      polyline(stroke, {{14.5, 6}, {8.5, 12}, {14.5, 18}});
      break;
    case ViewerIcon::chevronRight:
      polyline(stroke, {{9.5, 6}, {15.5, 12}, {9.5, 18}});
      break;
    case ViewerIcon::play:
      polygon(fill, {{8, 5.5}, {18.5, 12}, {8, 18.5}});
      break;
    case ViewerIcon::pause:
      fill.addRoundedRect(QRectF(7, 5.5, 3.5, 13), 1, 1);
      fill.addRoundedRect(QRectF(13.5, 5.5, 3.5, 13), 1, 1);
      break;
    case ViewerIcon::volume:
    case ViewerIcon::muted:
      polygon(fill, {{4, 9.5}, {8, 9.5}, {12.5, 5.5}, {12.5, 18.5}, {8, 14.5}, {4, 14.5}});
      if (icon == ViewerIcon::volume) {
        stroke.moveTo(15.5, 9);
        stroke.quadTo(17.5, 12, 15.5, 15);
        stroke.moveTo(17.8, 6.5);
        stroke.quadTo(21.5, 12, 17.8, 17.5);
      } else {
        polyline(stroke, {{15.5, 9.5}, {20.5, 14.5}});
        polyline(stroke, {{20.5, 9.5}, {15.5, 14.5}});
      }
      break;
    case ViewerIcon::link:
      stroke.addRoundedRect(QRectF(2.5, 8.5, 10, 7), 3.5, 3.5);
      stroke.addRoundedRect(QRectF(11.5, 8.5, 10, 7), 3.5, 3.5);
      break;
  }
  p.setPen(iconPen(color, 2));
  p.setBrush(Qt::NoBrush);
  p.drawPath(stroke);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawPath(fill);
}

IconButton* viewerButton(ViewerIcon icon, const QString& tooltip, QWidget* parent) {
  auto* button = new IconButton(
      [icon](QPainter& p, const QRectF& box, const QColor& color) { paintViewerIcon(p, icon, box, color); }, tooltip,
      parent);
  button->setInk(QColor(255, 255, 255));
  return button;
}

ViewerBar::ViewerBar(QWidget* page) : QWidget(page) {
  setObjectName(QStringLiteral("viewerBar"));
  setFixedHeight(56);
  _row = new QHBoxLayout(this);
  _row->setContentsMargins(8, 0, 6, 0);
  _row->setSpacing(4);
  _close = new IconButton(ChatIcon::close, l10n().viewerClose(), this);
  _close->setInk(QColor(255, 255, 255));
  _close->setObjectName(QStringLiteral("viewerClose"));
  connect(_close, &QAbstractButton::clicked, page, [page] { closeMediaPage(page); });
  _row->addWidget(_close);
  _row->addSpacing(8);
  _title = new QLabel(this);
  _title->setObjectName(QStringLiteral("viewerTitle"));
  _title->setTextFormat(Qt::PlainText);
  QFont f = _title->font();
  f.setPixelSize(15);
  f.setWeight(QFont::DemiBold);
  _title->setFont(f);
  QPalette pal = _title->palette();
  pal.setColor(QPalette::WindowText, Qt::white);
  _title->setPalette(pal);
  _row->addWidget(_title);
  // The stretch takes the spare width, so buttons appended later by addAction() end up at the
  // right.
  _row->addStretch(1);
}

// The title moves one place on with each insertion, so several leading widgets stay in the order
// they were added.
void ViewerBar::addLeading(QWidget* widget) { _row->insertWidget(_row->indexOf(_title), widget); }

IconButton* ViewerBar::addAction(ViewerIcon icon, const QString& tooltip) {
  auto* button = viewerButton(icon, tooltip, this);
  _row->addWidget(button);
  return button;
}

void ViewerBar::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Qt::black); }

StatusPane::StatusPane(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("statusPane"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(32, 32, 32, 32);
  column->setSpacing(16);
  column->addStretch(1);
  _label = new QLabel(this);
  _label->setObjectName(QStringLiteral("statusText"));
  _label->setTextFormat(Qt::RichText);  // filled with escaped peer text only
  _label->setWordWrap(true);
  _label->setAlignment(Qt::AlignCenter);
  _label->setTextInteractionFlags(Qt::NoTextInteraction);
  _label->hide();
  column->addWidget(_label);
  _action = new QPushButton(this);
  _action->setObjectName(QStringLiteral("statusAction"));
  _action->setFocusPolicy(Qt::NoFocus);
  _action->hide();
  // Connected once; setAction() swaps _run and not the connection, so earlier actions do not pile
  // up on the button.
  connect(_action, &QPushButton::clicked, this, [this] {
    if (_run) _run();
  });
  column->addWidget(_action, 0, Qt::AlignHCenter);
  column->addStretch(1);
  // About 30 ticks a second; with the 30 steps used in paintEvent(), one round takes 33 ms x 30,
  // just under a second.
  _spin.setInterval(33);
  connect(&_spin, &QTimer::timeout, this, [this] {
    ++_step;
    update();
  });
  showSpinner();
}

void StatusPane::showSpinner(std::optional<QString> mediaUrl, double side) {
  _spinning = true;
  // A call without a URL drops the earlier one, and with it the download ring and its label.
  _mediaUrl = std::move(mediaUrl);
  _side = side;
  _label->hide();
  _action->hide();
  _spin.start();
  update();
}

void StatusPane::showText(const QString& text, double opacity, int px, double lineHeight) {
  // The action button is left as it is: if showSpinner() hid it, it stays hidden until setAction()
  // is called.
  _spinning = false;
  _spin.stop();
  QColor colour(255, 255, 255);
  colour.setAlphaF(opacity);
  // Rich text only for the line height; the text itself is escaped, so peer text stays text.
  QString html = text.toHtmlEscaped();
  html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  // The factor becomes a percentage, so 1.4 gives 140%. The text is put in last, so a "%1" typed
  // in it is not taken for a placeholder.
  _label->setText(QStringLiteral("<div style=\"line-height:%1%;\">%2</div>").arg(int(lineHeight * 100)).arg(html));
  QFont f = _label->font();
  f.setPixelSize(px);
  _label->setFont(f);
  QPalette pal = _label->palette();
  pal.setColor(QPalette::WindowText, colour);
  _label->setPalette(pal);
  // Kept beside the markup for text(), which answers with what the caller passed in and not with
  // HTML.
  _label->setProperty("plainText", text);
  _label->show();
  update();
}

void StatusPane::setAction(std::optional<QString> label, std::function<void()> run) {
  _run = std::move(run);
  _action->setText(label.value_or(QString()));
  _action->setVisible(label.has_value());
}

// Asks for visibility relative to the pane, so a text counts even while the page itself is not on
// screen.
QString StatusPane::text() const { return _label->isVisibleTo(this) ? _label->property("plainText").toString() : QString(); }

std::optional<QString> StatusPane::ringLabel() const {
  return _mediaUrl ? DownloadRing{_mediaUrl, Qt::white, _side}.label() : std::nullopt;
}

void StatusPane::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (!_spinning) return;
  p.setRenderHint(QPainter::Antialiasing);
  // Runs from 0 to 29/30 and starts over; step 45, for example, gives 15/30, or 0.5.
  const double phase = (_step % 30) / 30.0;
  if (_mediaUrl) {
    paintDownloadRing(p, DownloadRing{_mediaUrl, Qt::white, _side}, QRectF(rect()).center(), phase);
  } else {
    const QRectF box(width() / 2.0 - _side / 2, height() / 2.0 - _side / 2, _side, _side);
    paintRing(p, box, Qt::white, 3, std::nullopt, phase);
  }
}

void showOverWindow(QWidget* context, QWidget* page) { showOn(Navigator::outermost(context), page); }

void showInPane(QWidget* context, QWidget* page) {
  auto* here = qobject_cast<Navigator*>(context);
  showOn(here ? here : Navigator::enclosing(context), page);
}

void closeMediaPage(QWidget* page) {
  if (auto* navigator = qobject_cast<Navigator*>(page->parentWidget())) {
    // A page that is covered by another stays where it is, since popping would take the one on top
    // instead.
    if (navigator->currentWidget() == page) navigator->pop();
    return;
  }
  page->close();
}

}  // namespace bw
