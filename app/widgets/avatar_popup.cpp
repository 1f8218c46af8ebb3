/*
 * Shows one avatar large on a dimmed layer over its window and runs the change or remove action
 * once the layer has closed. AvatarPopup::show creates the layer and waits for its `closed`
 * signal. The constructor starts the opening animation and takes the picture from memory or starts
 * _loadPicture(). place() lays out header and picture again on each animation step and each resize
 * of the window. The buttons, a click on the dimmed area and the end of the calling widget all go
 * through close(), which takes effect once.
 */
#include "app/widgets/avatar_popup.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <qcoro/qcorosignal.h>

#include "app/l10n/tr.h"
#include "app/services/core/detached.h"
#include "app/utils/life_guard.h"
#include "app/widgets/avatar_image.h"
#include "app/widgets/chat_icons.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/icon_button.h"

namespace bw {
namespace {

// Height of the row with the name and buttons, and the space between it and the picture. Layout
// and click test both use them.
constexpr int kHeader = 36;
constexpr int kGap = 8;

void paintBrokenImage(QPainter& p, const QRectF& box, const QColor& color) {
  paintChatIcon(p, ChatIcon::image, box, color);
  p.save();
  p.setPen(QPen(color, box.width() / 12, Qt::SolidLine, Qt::RoundCap));
  // Both ends are drawn in by 12 % of the box: a 48 px box gives 5.76 px and a pen 4 px wide.
  p.drawLine(box.topRight() + QPointF(-box.width() * 0.12, box.height() * 0.12),
             box.bottomLeft() + QPointF(box.width() * 0.12, -box.height() * 0.12));
  p.restore();
}

}  // namespace

AvatarPopupLayer::AvatarPopupLayer(QWidget* window, QString url, QString name, std::function<void()> onChange,
                                   std::function<void()> onRemove, std::optional<QString> removeQuestion)
    : QWidget(window),
      _url(std::move(url)),
      _onChange(std::move(onChange)),
      _onRemove(std::move(onRemove)),
      _removeQuestion(std::move(removeQuestion)) {
  setObjectName(QStringLiteral("avatarPopup"));
  setAccessibleName(l10n().avatarClose());  // the dimmed area closes it
  setAttribute(Qt::WA_DeleteOnClose, false);
  _name = new QLabel(name, this);
  _name->setObjectName(QStringLiteral("avatarPopupName"));
  // A name containing markup is shown as typed, not rendered as HTML.
  _name->setTextFormat(Qt::PlainText);
  QFont f = _name->font();
  f.setPixelSize(17);
  f.setWeight(QFont::DemiBold);
  _name->setFont(f);
  QPalette palette = _name->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  _name->setPalette(palette);
  // The label's own text gets shortened, so place() needs the whole name from here.
  _name->setProperty("fullText", name);
  const auto button = [this](Icon icon, const QString& tip, const char* objectName) {
    auto* b = new IconButton(icon, tip, this);
    b->setObjectName(QString::fromLatin1(objectName));
    b->setInk(QColor(Qt::white));
    return b;
  };
  // Without an action its button is not made and the pointer stays null, which place() allows for.
  if (_onChange) {
    _change = button(Icon::pencil, l10n().avatarChangePhoto(), "avatarChange");
    connect(_change, &QAbstractButton::clicked, this, [this] {
      // Copied first, so the action does not depend on a layer that close() has marked for
      // deletion.
      auto action = _onChange;
      close();
      if (action) action();
    });
  }
  if (_onRemove) {
    _remove = button(Icon::bin, l10n().avatarRemovePhoto(), "avatarRemove");
    connect(_remove, &QAbstractButton::clicked, this, [this] { detached(_askRemove()); });
  }
  _close = button(Icon::close, l10n().avatarClose(), "avatarClose");
  connect(_close, &QAbstractButton::clicked, this, &AvatarPopupLayer::close);

  _spin = new QTimer(this);
  // About 30 repaints a second. The timer only triggers them; the angle comes from a clock in
  // paintEvent().
  _spin->setInterval(33);
  connect(_spin, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  // Fades in while it grows from 85 % along an ease-out cubic.
  auto* fade = new QGraphicsOpacityEffect(this);
  setGraphicsEffect(fade);
  _opening.setDuration(180);
  _opening.setStartValue(0.0);
  _opening.setEndValue(1.0);
  _opening.setEasingCurve(QEasingCurve::OutCubic);
  connect(&_opening, &QVariantAnimation::valueChanged, this, [this, fade](const QVariant& v) {
    const double t = v.toDouble();
    fade->setOpacity(t);
    // The size follows the eased value: t = 0.5 gives 0.925 of the full side.
    _grow = 0.85 + 0.15 * t;
    place();
  });
  // At full opacity the effect changes nothing, but while enabled it would still send each repaint
  // through an offscreen pixmap.
  connect(&_opening, &QVariantAnimation::finished, this, [fade] { fade->setEnabled(false); });
  window->installEventFilter(this);
  place();
  raise();
  QWidget::show();
  setFocus();
  _opening.start();
  // A picture in memory shows from the first paint. Otherwise the spinner runs until
  // _loadPicture() ends.
  if (auto held = AvatarImages::instance().image(_url)) {
    _image = *held;
  } else {
    _spin->start();
    detached(_loadPicture());
  }
}

int AvatarPopupLayer::sideFor(QSize window) {
  // A 1280 x 800 window gives the smallest of 560, 1088 and 600, so 560.
  return int(std::min({0.7 * window.height(), 0.85 * window.width(), 600.0}));
}

QRect AvatarPopupLayer::pictureRect() const {
  const int side = int(sideFor(size()) * _grow);
  // Header, gap and picture are centred as one block. At 1280 x 800 the block is 604 high and
  // starts at y = 98, so the picture starts at y = 142.
  const int top = (height() - (kHeader + kGap + side)) / 2 + kHeader + kGap;
  return QRect((width() - side) / 2, top, side, side);
}

void AvatarPopupLayer::place() {
  if (QWidget* w = parentWidget()) setGeometry(w->rect());
  const QRect picture = pictureRect();
  const int headerTop = picture.top() - kGap - kHeader;
  // QRect::right() is the last pixel inside, so 1 is added to get the edge.
  int right = picture.right() + 1;
  // Placed from the right edge leftwards: close, remove, change. A missing button leaves no hole.
  for (IconButton* b : {_close, _remove, _change}) {
    if (!b) continue;
    right -= b->width();
    b->move(right, headerTop);
  }
  // What the buttons leave, less 8 px of space; never negative in a narrow window.
  const int nameWidth = std::max(0, right - 8 - picture.left());
  _name->setText(QFontMetrics(_name->font()).elidedText(_name->property("fullText").toString(), Qt::ElideRight, nameWidth));
  _name->setGeometry(picture.left(), headerTop, nameWidth, kHeader);
  update();
}

bool AvatarPopupLayer::eventFilter(QObject* watched, QEvent* event) {
  // Only watched, not consumed: the window still handles its own resize.
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return QWidget::eventFilter(watched, event);
}

void AvatarPopupLayer::close() {
  // A second call does nothing, so `closed` is emitted once and an open remove question can see
  // that the layer is on its way out.
  if (_closing) return;
  _closing = true;
  // Hidden before the signal, so whoever waits for it finds the layer off the screen. Deletion is
  // deferred because this often runs inside a click of one of its own buttons.
  hide();
  if (QWidget* w = parentWidget()) w->removeEventFilter(this);
  emit closed();
  deleteLater();
}

void AvatarPopupLayer::mousePressEvent(QMouseEvent* event) {
  // Only the dimmed area closes it: the picture and its header take their clicks.
  const QRect picture = pictureRect();
  const QRect column(picture.left(), picture.top() - kGap - kHeader, picture.width(), picture.height() + kGap + kHeader);
  if (!column.contains(event->position().toPoint())) close();
  // Accepted even when nothing closes, so the press does not pass on to the window below.
  event->accept();
}

void AvatarPopupLayer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), QColor(0, 0, 0, int(255 * 0.8)));
  const QRectF box = pictureRect();
  QPainterPath shape;
  shape.addRoundedRect(box, 12, 12);
  // The black square shows beside a picture that is not square, and behind the spinner or the
  // broken icon.
  p.fillPath(shape, Qt::black);
  if (!_image.isNull()) {
    p.save();
    p.setClipPath(shape);
    // Fitted whole and centred, enlarged if need be: 400 x 200 in a 560 px box becomes 560 x 280.
    const QSizeF fitted = QSizeF(_image.size()).scaled(box.size(), Qt::KeepAspectRatio);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(box.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted), _image);
    p.restore();
  } else if (_failed) {
    QColor dim(Qt::white);
    dim.setAlphaF(0.54);
    paintBrokenImage(p, QRectF(box.center() - QPointF(24, 24), QSizeF(48, 48)), dim);
  } else {
    // Shared by all layers and started by the first spinner drawn.
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    const double phase = (clock.elapsed() % 1000) / 1000.0;
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree, and a negative start turns clockwise: 250 ms into a
    // turn it is -1440, or -90 degrees. The arc covers three quarters of the circle.
    p.drawArc(QRectF(box.center() - QPointF(18, 18), QSizeF(36, 36)), int(-phase * 360 * 16), 270 * 16);
  }
}

QCoro::Task<> AvatarPopupLayer::_loadPicture() {
  const LifeGuard alive(this);
  QImage image;
  bool failed = false;
  try {
    auto loading = guarded(this, AvatarImages::instance().load(_url));
    auto loaded = co_await std::move(loading);
    if (loaded) image = std::move(*loaded);
  } catch (...) {
    failed = true;
  }
  // The layer may have been deleted during the load; no member may be touched before this test.
  if (!alive) co_return;
  _image = image;
  // An empty picture counts as a failure too, or paintEvent() would go on drawing a spinner that
  // no longer turns.
  _failed = failed || image.isNull();
  _spin->stop();
  update();
}

QCoro::Task<> AvatarPopupLayer::_askRemove() {
  QPointer<AvatarPopupLayer> self(this);
  const QString title = _removeQuestion.value_or(l10n().avatarRemovePhoto());
  auto asking = confirmDestructive(QPointer<QWidget>(this), title, QString(), l10n().avatarRemovePhoto());
  const bool yes = co_await std::move(asking);
  // `self` is tested before `_closing`, which can only be read while the layer exists. A layer
  // closed during the question removes nothing.
  if (!yes || !self || _closing) co_return;
  auto action = _onRemove;
  close();
  if (action) action();
}

QCoro::Task<> AvatarPopup::show(QWidget* context, QString url, QString name, std::function<void()> onChange,
                                std::function<void()> onRemove, std::optional<QString> removeQuestion) {
  if (!context || !context->window()) co_return;
  // The window owns the layer and may delete it during the wait, hence the QPointer.
  QPointer<AvatarPopupLayer> layer = new AvatarPopupLayer(context->window(), std::move(url), std::move(name),
                                                          std::move(onChange), std::move(onRemove), std::move(removeQuestion));
  auto closing = guardedSignal(context, layer.data(), &AvatarPopupLayer::closed);
  const auto closed = co_await std::move(closing);
  // The widget that showed it went first: the picture goes with it.
  if (!closed && layer) layer->close();
}

}  // namespace bw
