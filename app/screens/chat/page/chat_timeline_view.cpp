/*
 * Lays out, paints and scrolls a message list that grows upwards from the bottom edge. Heights are
 * measured lazily into _heights, and distances from the content's bottom become viewport y values
 * by one formula shared by painting, hit testing and row lookup. Scrolling measures the rows its
 * target will show, then goes through setOffset, which clamps, syncs the bar and signals.
 * Measuring also fills the layout cache, where painting and the mouse handlers find a row's layout
 * by its key. When content changes, heights go back to -1 and the next paint measures the visible
 * rows again.
 */
#include "app/screens/chat/page/chat_timeline_view.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

#include "app/l10n/time_labels.h"
#include "app/l10n/tr.h"
#include "app/screens/chat/bubbles/system_sentences.h"
#include "app/screens/chat/bubbles/bubble_media.h"
#include "app/screens/chat/bubbles/media_views.h"
#include "app/services/core/detached.h"
#include "app/services/media/voice_player.h"
#include "app/services/prefs/chat_backgrounds.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/chat_icons.h"
#include "app/widgets/pixel_font.h"

namespace bw {
namespace {

constexpr double kSide = 12;      // the list's margin at both sides
constexpr double kRowGap = 2;     // above and below every message row
constexpr double kEndPad = 8;     // below the newest and above the oldest row
constexpr double kNewLine = 30;   // the "New messages" line
// The spinner is a 20 px arc painted 12 px below the row's top, so 12 + 20 + 12 = 44.
constexpr double kSpinnerRow = 44;

QFont fontOf(double px, int weight = 400) { return pixelFont(px, weight); }

// Margin, padding, text, padding, margin, in the order paintEvent draws them: its chip starts 10
// below the row's top and is the text height plus 10 tall. With a 15 px font height the sum is 45
// and the chip fills 10 to 35. Both places must change together, or the chip runs into the bubble
// below. The value is computed at the first call and then kept.
double dividerHeight() {
  static const double h = 10 + 5 + QFontMetricsF(fontOf(12, 600)).height() + 5 + 10;
  return h;
}

// Includes the 6 px margins above and below the chip, which paintEvent takes off again with its "-
// 12". The 15 is the icon's size, so a smaller font cannot squeeze the icons: a 14 px text height
// still gives 6 + 7 + 15 + 7 + 6 = 41, and a chip of 29.
double callChipHeight() {
  static const double h = 6 + 7 + std::max(15.0, QFontMetricsF(fontOf(12.5, 600)).height()) + 7 + 6;
  return h;
}

QString hourMinute(const Instant& at) {
  return QDateTime::fromMSecsSinceEpoch(at.millisSinceEpoch()).toLocalTime().toString(QStringLiteral("HH:mm"));
}

// A system line names members through the page, whose names may arrive after the message.
bool sameSystemSentence(const MessageBubble& a, const MessageBubble& b) {
  // Testing one side is enough, because both callers have already found the two messages equal.
  // Other kinds of message have no sentence to compare and count as the same.
  if (a.message.mediaType() != media_type::kSystem) return true;
  return _systemText(a) == _systemText(b);
}

}  // namespace

ChatTimelineView::ChatTimelineView(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName(QStringLiteral("chatTimeline"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Without tracking, move events would arrive only while a button is down, and the hover cursor
  // set in mouseMoveEvent would not follow the pointer.
  viewport()->setMouseTracking(true);
  // paintEvent fills the whole viewport itself, so Qt need not paint a background first.
  viewport()->setAutoFillBackground(false);
  _animation.setEasingCurve(QEasingCurve::OutCubic);
  // Each step takes the same path as any other scroll, so it is clamped against the current extent
  // and emits scrolled().
  connect(&_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setOffset(v.toDouble()); });
  // Stopped is reached both at the natural end and through stop(). Calling stop() on an idle
  // animation changes no state and so emits nothing.
  connect(&_animation, &QAbstractAnimation::stateChanged, this, [this](QAbstractAnimation::State now) {
    if (now == QAbstractAnimation::Stopped) emit scrollEnded();
  });
  // About 30 repaints a second. paintEvent starts and stops this timer, depending on whether it
  // drew something that moves.
  _spinTimer.setInterval(33);
  connect(&_spinTimer, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
  _clock.start();
  connect(&bubbleVoicePlayer(), &VoicePlayer::changed, this, &ChatTimelineView::repaintVoiceRows);
  if (ThemeController* theme = ThemeController::instance()) {
    connect(theme, &ThemeController::changed, this, [this] { relayout(); });
  }
  // A link preview that finished (or a chip that was clicked) changes the height of its rows.
  connect(&LinkPreviewStore::instance(), &LinkPreviewStore::changed, this, [this] { relayout(); });
  // Media content lives outside the rows: a finished load may change a row's size.
  MediaViews& media = MediaViews::instance();
  connect(&media, &MediaViews::repaint, viewport(), qOverload<>(&QWidget::update));
  connect(&media, &MediaViews::contentChanged, this, [this](const QString& url) { relayoutMedia(url); });
}

// Drops the height together with the layout: with the height left in place, measure() would return
// early and the row would keep its old size. Rows that do not draw this URL stay measured, so one
// finished picture does not cost a layout of the whole list.
void ChatTimelineView::relayoutMedia(const QString& url) {
  bool changed = false;
  for (std::size_t i = 0; i < _rows.size(); ++i) {
    const ChatRow& row = _rows[i];
    if (row.kind != ChatRow::Kind::message || !row.bubble || !bubbleDrawsMedia(*row.bubble, url)) continue;
    _cache.erase(row.key);
    _heights[i] = -1;
    changed = true;
  }
  // Loads for media that no row here draws end without a repaint.
  if (!changed) return;
  syncScrollBar();
  viewport()->update();
}

void ChatTimelineView::setRows(std::vector<ChatRow> rows, std::shared_ptr<const void> keepAlive) {
  // Heights of measured rows whose content is unchanged are kept by key; the rest are measured
  // on sight. Only measured rows are compared, so the cost follows what was seen, not the chat.
  std::map<QString, std::size_t> measured;
  for (std::size_t i = 0; i < _rows.size(); ++i) {
    if (_heights[i] >= 0) measured.emplace(_rows[i].key, i);
  }
  std::vector<double> heights(rows.size(), -1);
  // Stops at once when nothing was measured, as on the first call. A row that fails a test below
  // keeps the -1 it was given above.
  for (std::size_t i = 0; i < rows.size() && !measured.empty(); ++i) {
    ChatRow& r = rows[i];
    auto it = measured.find(r.key);
    if (it == measured.end()) continue;
    const ChatRow& old = _rows[it->second];
    // The divider and the "New messages" line are part of a row's height, so gaining or losing
    // either one makes the old height wrong even if the message is the same.
    if (old.kind != r.kind || old.dayBreak != r.dayBreak || old.newLine != r.newLine) continue;
    if (r.kind == ChatRow::Kind::message) {
      if (!old.bubble || !(old.bubble->message == *r.message)) continue;
      // The bubble is made again although the message is equal, because names, the reply target
      // and callbacks come from bubbleFor and may have changed. It stays on the row even when the
      // comparison below rejects the height, so measure() need not ask for it a second time.
      r.bubble = bubbleFor ? std::make_shared<const MessageBubble>(bubbleFor(*r.message)) : old.bubble;
      // Callbacks and the reply target cannot be compared by value here; whether they are present
      // is what is tested.
      if (r.bubble->status != old.bubble->status || r.bubble->replyName != old.bubble->replyName ||
          bool(r.bubble->replyTarget) != bool(old.bubble->replyTarget) || !sameSystemSentence(*old.bubble, *r.bubble) ||
          r.bubble->albumItems != old.bubble->albumItems ||
          // A sender's name takes one line whatever it reads: a name that arrives keeps the height.
          bool(r.bubble->senderName) != bool(old.bubble->senderName) ||
          bool(r.bubble->onAvatarTap) != bool(old.bubble->onAvatarTap)) {
        continue;
      }
    }
    heights[i] = _heights[it->second];
  }
  // The loop reads the old rows through `old`, so they can be replaced only after it. They also go
  // before _keepAlive is replaced, since they point into what it holds.
  _rows = std::move(rows);
  _keepAlive = std::move(keepAlive);
  _heights = std::move(heights);
  syncScrollBar();
  viewport()->update();
  emit rowsChanged();
}

double ChatTimelineView::windowWidth() const { return window() ? window()->width() : width(); }

std::shared_ptr<const BubbleLayout> ChatTimelineView::layoutAt(std::size_t index) const {
  auto it = _cache.find(_rows[index].key);
  return it == _cache.end() ? nullptr : it->second.layout;
}

// Gives the row's height, working it out at the first request and storing it. For a message this
// also creates the bubble and the cache entry that layoutAt() and bubbleOrigin() rely on, so a row
// must be measured before it is painted or hit. A hidden row stores 0, which counts as measured
// because only negative values mean unknown.
double ChatTimelineView::measure(std::size_t index) {
  if (_heights[index] >= 0) return _heights[index];
  const ChatRow& row = _rows[index];
  double h = 0;
  switch (row.kind) {
    case ChatRow::Kind::hidden: h = 0; break;
    case ChatRow::Kind::olderSpinner: h = kSpinnerRow; break;
    case ChatRow::Kind::call: h = (row.dayBreak ? dividerHeight() : 0) + callChipHeight(); break;
    case ChatRow::Kind::message: {
      ChatRow& mutableRow = _rows[index];
      if (!mutableRow.bubble) {
        mutableRow.bubble = std::make_shared<const MessageBubble>(bubbleFor ? bubbleFor(*row.message)
                                                                            : MessageBubble{.message = *row.message});
      }
      const double ww = windowWidth();
      // `row` and `mutableRow` are the same element, so the bubble is set by now in either case.
      // The copy keeps it alive while layoutBubble runs.
      const std::shared_ptr<const MessageBubble> bubble = row.bubble;
      std::shared_ptr<const BubbleLayout> layout;
      if (auto held = _cache.find(row.key); held != _cache.end()) {
        const Cached& c = held->second;
        // An unknown height does not have to mean a new layout. A row that merely gained a day
        // divider passes all these tests, so its text layout is reused and only the sum below
        // changes. Whatever else a layout depends on, such as theme or language, is not tested
        // here and needs relayout().
        const bool reusable = c.bubble && c.layout && c.windowWidth == ww && c.bubble->message == bubble->message &&
                              c.bubble->status == bubble->status && c.bubble->replyName == bubble->replyName &&
                              bool(c.bubble->replyTarget) == bool(bubble->replyTarget) &&
                              sameSystemSentence(*c.bubble, *bubble) && c.bubble->albumItems == bubble->albumItems &&
                              c.bubble->senderName == bubble->senderName &&
                              bool(c.bubble->onAvatarTap) == bool(bubble->onAvatarTap);
        if (reusable) layout = c.layout;
      }
      if (!layout) {
        // No entry is held across the layout: it may erase this row's entry (see Cached).
        layout = std::make_shared<const BubbleLayout>(layoutBubble(*bubble, ww));
        ++_layoutsMade;
      }
      // Written even when the layout was reused, so that the entry holds the current bubble. It
      // also puts the entry back if it was erased during the layout.
      _cache[row.key] = Cached{bubble, ww, layout};
      // With a 45 px divider, the new line and a bubble 60 high this is 45 + 30 + 2 + 60 + 2 =
      // 139. bubbleOrigin() adds up the same parts to find the bubble, so the two must agree.
      h = (row.dayBreak ? dividerHeight() : 0) + (row.newLine ? kNewLine : 0) + kRowGap + layout->size.height() + kRowGap;
      break;
    }
  }
  _heights[index] = h;
  return h;
}

// Measures from the newest row until one starts above `covered`, a distance from the content's
// bottom. With 64 px rows and covered = 100 the bottoms are 8, 72 and 136, so two rows are
// measured. Rows already known cost just an addition.
void ChatTimelineView::measureUpTo(double covered) {
  double bottom = kEndPad;
  for (std::size_t i = 0; i < _rows.size() && bottom <= covered; ++i) bottom += measure(i);
}

// Unmeasured rows count with the estimate, so the result is exact only if all rows below `index`
// are measured. With a first row of 100 and a second one unknown, index 2 gives 8 + 100 + 64 =
// 172. Passing the row count gives the top of the oldest row.
double ChatTimelineView::rowBottom(std::size_t index) const {
  double bottom = kEndPad;
  for (std::size_t i = 0; i < index; ++i) bottom += _heights[i] >= 0 ? _heights[i] : kEstimatedRow;
  return bottom;
}

// Moves as estimates are replaced by real heights. 100 unmeasured rows in a 600 px viewport give 8
// + 6400 + 8 - 600 = 5816; a list shorter than the viewport gives 0 and cannot scroll.
double ChatTimelineView::maxScrollExtent() const {
  const double total = rowBottom(_rows.size()) + kEndPad;
  return std::max(0.0, total - viewport()->height());
}

// The limit comes from the heights known now, so callers measure the target area first; otherwise
// low estimates could cut the scroll short. An offset that ends up unchanged neither repaints nor
// signals.
void ChatTimelineView::setOffset(double offset) {
  const double clamped = std::clamp(offset, 0.0, maxScrollExtent());
  if (clamped == _offset) return;
  _offset = clamped;
  syncScrollBar();
  viewport()->update();
  emit scrolled();
}

// The animation stops first, or its next step would overwrite the new offset.
void ChatTimelineView::jumpTo(double offset) {
  _animation.stop();
  measureUpTo(offset + viewport()->height());
  setOffset(offset);
}

void ChatTimelineView::animateTo(double offset, int ms) {
  _animation.stop();
  measureUpTo(offset + viewport()->height());
  _animation.setDuration(ms);
  // Starts from where the list stands, so a scroll that interrupts another one continues without a
  // jump. The stop() above has by then emitted scrollEnded() for the interrupted one.
  _animation.setStartValue(_offset);
  _animation.setEndValue(std::clamp(offset, 0.0, maxScrollExtent()));
  _animation.start();
}

// The bar counts from the top and _offset from the bottom, so one is the extent minus the other:
// at extent 1000, offset 200 puts the bar at 800. Changing the range or value makes Qt call
// scrollContentsBy() from inside these calls; _syncing makes it return, since it would otherwise
// stop a running animation and replace the offset by the bar's rounded value.
void ChatTimelineView::syncScrollBar() {
  _syncing = true;
  const double extent = maxScrollExtent();
  // Content that became shorter, or a taller viewport, can leave the offset past the oldest row.
  if (_offset > extent) _offset = extent;
  verticalScrollBar()->setRange(0, int(std::ceil(extent)));
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(40);
  verticalScrollBar()->setValue(int(std::lround(extent - _offset)));
  _syncing = false;
}

// Runs when the user moves the bar. The deltas are ignored and the offset is worked out again from
// the bar's value, the reverse of syncScrollBar(): value 800 at extent 1000 means offset 200. The
// extent is read before measureUpTo() can change it.
void ChatTimelineView::scrollContentsBy(int, int) {
  if (_syncing) return;
  const double extent = maxScrollExtent();
  const double wanted = extent - verticalScrollBar()->value();
  _animation.stop();
  measureUpTo(wanted + viewport()->height());
  setOffset(wanted);
}

void ChatTimelineView::wheelEvent(QWheelEvent* event) {
  // Touchpads may report pixels, which are used as they are. A wheel reports 120 per notch, which
  // becomes 90 px. Turning the wheel up gives a positive delta and so a larger offset, towards
  // older rows.
  const double delta = event->pixelDelta().isNull() ? event->angleDelta().y() / 120.0 * 90 : event->pixelDelta().y();
  _animation.stop();
  measureUpTo(_offset + delta + viewport()->height());
  setOffset(_offset + delta);
  event->accept();
}

void ChatTimelineView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The width rule follows the window: lay out again at a new window width. The viewport alone
  // changing (its scroll bar coming or going) keeps the heights, so the rows stay where they are.
  if (windowWidth() != _heightsWidth) {
    _heightsWidth = windowWidth();
    std::fill(_heights.begin(), _heights.end(), -1.0);
  }
  // Needed even when the width is the same, because the viewport's height is part of the extent
  // and of the page step.
  syncScrollBar();
}

// The cache has to go along with the heights, because measure() cannot tell that a theme, language
// or link preview changed and would hand back the old layout. The rows keep their bubbles.
void ChatTimelineView::relayout() {
  _cache.clear();
  std::fill(_heights.begin(), _heights.end(), -1.0);
  syncScrollBar();
  viewport()->update();
}

int ChatTimelineView::indexOf(const QString& key) const {
  for (std::size_t i = 0; i < _rows.size(); ++i) {
    if (_rows[i].key == key) return int(i);
  }
  return -1;
}

std::optional<QRectF> ChatTimelineView::visibleRect(const QString& key) {
  const int index = indexOf(key);
  if (index < 0) return std::nullopt;
  // With everything up to the top of the viewport measured, rowBottom() uses no estimates for a
  // row on screen. A row still unknown after this lies above the viewport.
  measureUpTo(_offset + viewport()->height());
  if (_heights[index] < 0) return std::nullopt;
  const double bottom = rowBottom(index);
  const double h = _heights[index];
  // Turns a distance from the content's bottom into a y from the viewport's top. In a 600 px
  // viewport at offset 0, a 50 px row with bottom 8 gets 600 - 58 = 542 and ends at 592, 8 above
  // the edge.
  const double top = viewport()->height() - (bottom + h - _offset);
  const QRectF rect(0, top, viewport()->width(), h);
  if (rect.bottom() < 0 || rect.top() > viewport()->height()) return std::nullopt;
  return rect;
}

// Measures every row from the newest up to the target, so the cost grows with the distance the
// first time. An index out of range, such as the -1 of indexOf(), is ignored.
void ChatTimelineView::scrollToRow(int index, double alignment, int ms) {
  if (index < 0 || std::size_t(index) >= _rows.size()) return;
  double bottom = kEndPad;
  for (int i = 0; i < index; ++i) bottom += measure(i);
  const double h = measure(index);
  // Another viewport's worth of rows above the target is measured, so that the extent used for
  // clamping does not rest on estimates there.
  measureUpTo(bottom + h + viewport()->height());
  // The row's bottom edge stands at `alignment` of the viewport height above the bottom.
  const double target = bottom - alignment * (viewport()->height() - h);
  if (ms > 0) animateTo(target, ms); else jumpTo(target);
}

// The highlight stays until another id or none is set; nothing here ends it after a time.
void ChatTimelineView::setFlashId(std::optional<QString> id) {
  _flashId = std::move(id);
  viewport()->update();
}

QString ChatTimelineView::dividerLabel(std::size_t index) const {
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(_rows[index].time.millisSinceEpoch());
  return now ? dateDividerLabel(at, now(), QTimeZone::systemTimeZone()) : dateDividerLabel(at);
}

// The pointer is borrowed from the cache and ends when the row is laid out again or its entry is
// erased. Code that runs callbacks or loads in between should hold the shared pointer from
// layoutAt().
const BubbleLayout* ChatTimelineView::layoutOf(const QString& key) const {
  const auto it = _cache.find(key);
  return it == _cache.end() ? nullptr : it->second.layout.get();
}

// visibleRect() goes first because it measures the row, which gives bubbleOrigin() the layout it
// needs for the horizontal place.
std::optional<QPointF> ChatTimelineView::viewportPoint(const QString& key, QPointF inBubble) {
  const auto rect = visibleRect(key);
  if (!rect) return std::nullopt;
  return bubbleOrigin(std::size_t(indexOf(key)), rect->top()) + inBubble;
}

// The result may be empty even in selection mode, if onSelectTap is not set. Callers test it
// before use, and an empty one lets the click through to the bubble.
std::function<void(const ChatRow&)> ChatTimelineView::rowTap() const {
  if (rowClick) return rowClick;
  if (_selecting) return onSelectTap;
  return {};
}

void ChatTimelineView::setSelecting(bool selecting) {
  _selecting = selecting;
  viewport()->update();
}

// Takes the top of the whole row and skips the divider and the new line itself, so callers must
// not add them. For a 200 px bubble in a 400 px viewport x is 100 for a system line, 400 - 12 -
// 200 = 188 for an own message and 12 for the others.
QPointF ChatTimelineView::bubbleOrigin(std::size_t index, double rowTop) const {
  const ChatRow& row = _rows[index];
  const std::shared_ptr<const BubbleLayout> layout = layoutAt(index);
  double y = rowTop + (row.dayBreak ? dividerHeight() : 0) + (row.newLine ? kNewLine : 0) + kRowGap;
  const double w = layout ? layout->size.width() : 0;
  double x = kSide;
  if (layout && layout->content == BubbleLayout::Content::system) x = (viewport()->width() - w) / 2;
  else if (row.bubble && row.bubble->mine) x = viewport()->width() - kSide - w;
  return {x, y};
}

void ChatTimelineView::setBackground(std::optional<ChatBackground> chosen) {
  const auto* found = chosen ? std::get_if<CustomChatBackground>(&*chosen) : nullptr;
  // Copied out before `chosen` is moved from, because `found` points into it.
  const std::optional<CustomChatBackground> custom = found ? std::optional<CustomChatBackground>(*found) : std::nullopt;
  const std::optional<QString> path = custom ? std::optional<QString>(custom->path) : std::nullopt;
  background = std::move(chosen);
  // Choosing the same picture again keeps the loaded image. A preset or none has no path, which
  // drops the image of an earlier picture.
  if (path != _backgroundPath) {
    _backgroundPath = path;
    _backgroundPicture = QImage();
    if (custom) detached(_loadBackgroundPicture(*custom));
  }
  viewport()->update();
}

// `custom` is taken by value so that it lives in the coroutine while the load is awaited; a
// reference could outlast the caller's object.
QCoro::Task<> ChatTimelineView::_loadBackgroundPicture(CustomChatBackground custom) {
  QPointer<ChatTimelineView> self(this);
  auto loading = loadBackgroundPicture(custom);
  std::optional<QImage> picture = co_await std::move(loading);
  // A picture for a background chosen before the current one is dropped.
  if (!self || !picture || self->_backgroundPath != custom.path) co_return;
  _backgroundPicture = std::move(*picture);
  viewport()->update();
}

void ChatTimelineView::paintEvent(QPaintEvent*) {
  const AppColors& colors = appColors();
  QPainter p(viewport());
  p.fillRect(viewport()->rect(), colors.background);
  if (background) {
    paintChatBackground(p, QRectF(viewport()->rect()), background,
                        _backgroundPicture.isNull() ? nullptr : &_backgroundPicture);
  }
  const double vh = viewport()->height();
  const double vw = viewport()->width();
  bool animating = false;
  double bottom = kEndPad;
  // Runs from 0 to 1 once a second. All spinners in one paint share it and so turn in step.
  const double spin = (_clock.elapsed() % 1000) / 1000.0;
  for (std::size_t i = 0; i < _rows.size(); ++i) {
    // Rows are walked from the newest upwards, so the first one that starts above the viewport
    // ends the loop and older rows are neither measured nor painted.
    if (bottom > _offset + vh) break;
    const double h = measure(i);
    const double top = vh - (bottom + h - _offset);
    bottom += h;
    // Rows scrolled out below the lower edge are passed over after their height has been added,
    // since the rows above them stand on it.
    if (top > vh || h == 0) continue;
    const ChatRow& row = _rows[i];
    double y = top;
    // measure() leaves no room for a divider in the spinner row, so none is drawn there.
    if (row.dayBreak && row.kind != ChatRow::Kind::olderSpinner) {
      const QFont f = fontOf(12, 600);
      const QString label = dividerLabel(i);
      const QFontMetricsF fm(f);
      const double cw = fm.horizontalAdvance(label) + 24, ch = fm.height() + 10;
      const QRectF chip((vw - cw) / 2, y + 10, cw, ch);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(colors.surface);
      p.drawRoundedRect(chip, 10, 10);
      p.setFont(f);
      p.setPen(colors.mutedText);
      p.drawText(chip, Qt::AlignCenter, label);
      y += dividerHeight();
    }
    switch (row.kind) {
      case ChatRow::Kind::olderSpinner: {
        animating = true;
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(colors.accent, 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree, anticlockwise. The minus makes the 270 degree
        // arc turn clockwise: a spin of 0.25 starts it at -90 degrees.
        p.drawArc(QRectF(vw / 2 - 10, y + 12, 20, 20), int(-spin * 360 * 16), 270 * 16);
        break;
      }
      case ChatRow::Kind::call: {
        // The chip of a call record; its label comes with the call history's own views.
        const QFont f = fontOf(12.5, 600);
        const QString label = hourMinute(row.call->createdAt);
        const QFontMetricsF fm(f);
        // Padding, icon, gap, label, gap, icon, padding. The label therefore starts 12 + 15 + 6 =
        // 33 from the left, and the second icon 15 + 12 = 27 from the right.
        const double cw = 12 + 15 + 6 + fm.horizontalAdvance(label) + 6 + 15 + 12;
        const QRectF chip((vw - cw) / 2, y + 6, cw, callChipHeight() - 12);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colors.surface);
        p.drawRoundedRect(chip, 16, 16);
        paintChatIcon(p, ChatIcon::call, QRectF(chip.left() + 12, chip.center().y() - 7.5, 15, 15), colors.mutedText);
        p.setFont(f);
        p.setPen(colors.mutedText);
        p.drawText(QRectF(chip.left() + 33, chip.top(), fm.horizontalAdvance(label) + 1, chip.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, label);
        paintChatIcon(p, row.call->isVideo ? ChatIcon::videocam : ChatIcon::call,
                      QRectF(chip.right() - 27, chip.center().y() - 7.5, 15, 15), colors.accentText);
        break;
      }
      case ChatRow::Kind::message: {
        if (row.newLine) {
          const double ly = y + kNewLine / 2;
          const QFont f = fontOf(12, 600);
          const QString text = l10n().newMessagesLine();
          // The extra 16 leaves 8 px between the text and the line on either side.
          const double tw = QFontMetricsF(f).horizontalAdvance(text) + 16;
          p.setPen(QPen(colors.divider, 1));
          p.drawLine(QPointF(kSide, ly), QPointF((vw - tw) / 2, ly));
          p.drawLine(QPointF((vw + tw) / 2, ly), QPointF(vw - kSide, ly));
          p.setFont(f);
          p.setPen(colors.accentText);
          p.drawText(QRectF((vw - tw) / 2, y, tw, kNewLine), Qt::AlignCenter, text);
        }
        const std::shared_ptr<const BubbleLayout> layout = layoutAt(i);
        if (!layout) break;
        // Gets `top` and not `y`, because bubbleOrigin() adds the divider and the new line itself;
        // with `y` the divider would count twice.
        const QPointF origin = bubbleOrigin(i, top);
        if (_flashId && *_flashId == row.key) {
          QColor flash = colors.accent;
          flash.setAlphaF(0.18);
          p.setRenderHint(QPainter::Antialiasing);
          p.setPen(Qt::NoPen);
          p.setBrush(flash);
          p.drawRoundedRect(QRectF(origin, layout->size).adjusted(-4, -2, 4, 2), 10, 10);
        }
        if (_selecting && isSelected && isSelected(row)) {
          QColor mark = colors.accent;
          mark.setAlphaF(0.22);
          p.setRenderHint(QPainter::Antialiasing);
          p.setPen(Qt::NoPen);
          p.setBrush(mark);
          p.drawRoundedRect(QRectF(kSide / 2, origin.y() - kRowGap, vw - kSide, layout->size.height() + 2 * kRowGap), 10, 10);
        }
        if (row.bubble->message.pending()) animating = true;
        if (layout->voice) {
          const VoiceView view = voiceViewOf(*layout->voice, bubbleVoicePlayer());
          if (view.loading) animating = true;
          // Remembers the look being painted, so that repaintVoiceRows() can tell whether a later
          // change of the player shows in this row.
          _voiceViews[row.key] = view;
        }
        std::optional<TextRange> selected;
        if (_textSelection && _textSelection->key == row.key) selected = _textSelection->range;
        paintBubble(p, *row.bubble, *layout, origin, colors, spin, selected);
        break;
      }
      case ChatRow::Kind::hidden:
        break;
    }
  }
  if (MediaViews::instance().takeSpun()) animating = true;
  // The timer runs only while something painted is moving. Each tick repaints, and once the last
  // spinner has left the screen or finished, that repaint stops the timer.
  if (animating && !_spinTimer.isActive()) _spinTimer.start();
  if (!animating && _spinTimer.isActive()) _spinTimer.stop();
}

// Finds the row by y alone, so a hit covers the full width of the row and its divider as well;
// `local` may then lie outside the bubble or be negative. The outputs are written only when it
// returns true. The lower edge is excluded, so a point between two rows belongs to one of them.
bool ChatTimelineView::bubbleAt(QPointF point, std::size_t* index, QPointF* local) {
  const double vh = viewport()->height();
  double bottom = kEndPad;
  for (std::size_t i = 0; i < _rows.size(); ++i) {
    const double h = measure(i);
    const double top = vh - (bottom + h - _offset);
    bottom += h;
    if (point.y() < top || point.y() >= top + h) continue;
    if (_rows[i].kind != ChatRow::Kind::message || !layoutAt(i)) return false;
    *index = i;
    *local = point - bubbleOrigin(i, top);
    return true;
  }
  return false;
}

void ChatTimelineView::repaintVoiceRows() {
  const VoicePlayer& player = bubbleVoicePlayer();
  const double vh = viewport()->height();
  double bottom = kEndPad;
  // Only rows measured already can be on screen; nothing is laid out here.
  for (std::size_t i = 0; i < _rows.size() && bottom <= _offset + vh; ++i) {
    const double h = _heights[i] >= 0 ? _heights[i] : kEstimatedRow;
    const double top = vh - (bottom + h - _offset);
    bottom += h;
    if (_heights[i] < 0 || top > vh || _rows[i].kind != ChatRow::Kind::message) continue;
    const std::shared_ptr<const BubbleLayout> layout = layoutAt(i);
    if (!layout || !layout->voice) continue;
    const VoiceView view = voiceViewOf(*layout->voice, player);
    auto it = _voiceViews.find(_rows[i].key);
    // The player may report changes that do not alter this row, such as progress of another note.
    // An equal look skips the repaint.
    if (it != _voiceViews.end() && it->second == view) continue;
    _voiceViews[_rows[i].key] = view;
    // Rounded outwards, so fractional row edges are repainted too.
    viewport()->update(QRectF(0, top, viewport()->width(), h).toAlignedRect());
  }
}

void ChatTimelineView::mousePressEvent(QMouseEvent* event) {
  std::size_t i = 0;
  QPointF local;
  const auto tap = rowTap();
  // With a row tap in force the press is swallowed here, so it starts neither a text selection nor
  // a seek nor the menu. The tap itself runs on release.
  if (tap && bubbleAt(event->position(), &i, &local)) {
    event->accept();
    return;
  }
  // A press on a bubble's text may start a selection; until the pointer moves it is a click.
  if (event->button() == Qt::LeftButton) {
    // Any left press ends the old selection, even one beside the bubbles; the repaint is needed
    // only if there was one to remove.
    if (_textSelection) viewport()->update();
    _textSelection.reset();
    _textDrag = false;
    if (bubbleAt(event->position(), &i, &local)) {
      if (const auto at = bubbleTextPosition(*layoutAt(i), local)) {
        // Both ends start at the same position, an empty range. mouseMoveEvent moves the cursor
        // end, and a release with the range still empty is treated as a click.
        _textSelection = TextSelection{_rows[i].key, {*at, *at}};
        _textDrag = true;
      }
    }
  }
  // A press on the playing note's waveform seeks at once; the drag that follows goes on seeking.
  if (event->button() == Qt::LeftButton && bubbleAt(event->position(), &i, &local) &&
      pressVoice(*layoutAt(i), local)) {
    // Kept as a key, because setRows() may shift the indexes while the button is down.
    _voiceDrag = _rows[i].key;
    event->accept();
    return;
  }
  // The menu opens on the pointer-down of the secondary button, from a mouse only.
  if (event->button() == Qt::RightButton && event->pointingDevice() &&
      event->pointingDevice()->type() == QInputDevice::DeviceType::Mouse && bubbleAt(event->position(), &i, &local)) {
    const auto bubble = _rows[i].bubble;
    const auto layout = layoutAt(i);
    // `local` tells which part of the bubble was hit, while the last argument is the same point in
    // window coordinates.
    clickBubble(*bubble, *layout, local, Qt::RightButton, window()->mapFromGlobal(event->globalPosition().toPoint()));
    event->accept();
    return;
  }
  QAbstractScrollArea::mousePressEvent(event);
}

void ChatTimelineView::mouseReleaseEvent(QMouseEvent* event) {
  std::size_t i = 0;
  QPointF local;
  // The end of a seek is consumed here, or it would reach clickBubble() as a click.
  if (_voiceDrag && event->button() == Qt::LeftButton) {
    _voiceDrag.reset();
    event->accept();
    return;
  }
  if (_textDrag && event->button() == Qt::LeftButton) {
    _textDrag = false;
    // A drag that selected text is no click on the bubble.
    if (_textSelection && !_textSelection->range.empty()) {
      event->accept();
      return;
    }
    _textSelection.reset();
  }
  const auto tap = rowTap();
  if (tap && bubbleAt(event->position(), &i, &local)) {
    if (event->button() == Qt::LeftButton) {
      // Copied, because the callback may replace the rows while it still uses the argument.
      const ChatRow row = _rows[i];
      tap(row);
    }
    event->accept();
    return;
  }
  if (event->button() == Qt::LeftButton && bubbleAt(event->position(), &i, &local)) {
    // The callbacks may change the rows; keep the bubble alive through the call.
    const auto bubble = _rows[i].bubble;
    const auto layout = layoutAt(i);
    clickBubble(*bubble, *layout, local, Qt::LeftButton, window()->mapFromGlobal(event->globalPosition().toPoint()));
    event->accept();
    return;
  }
  QAbstractScrollArea::mouseReleaseEvent(event);
}

void ChatTimelineView::mouseMoveEvent(QMouseEvent* event) {
  std::size_t i = 0;
  QPointF local;
  if (_voiceDrag && (event->buttons() & Qt::LeftButton)) {
    // The row is looked up again at each move, as it may have shifted or left the screen. In that
    // case the move is still consumed but seeks nothing.
    const int index = indexOf(*_voiceDrag);
    const std::optional<QRectF> rect = index >= 0 ? visibleRect(*_voiceDrag) : std::nullopt;
    if (const auto layout = rect ? layoutAt(std::size_t(index)) : nullptr) {
      dragVoice(*layout, event->position() - bubbleOrigin(std::size_t(index), rect->top()));
    }
    event->accept();
    return;
  }
  if (_textDrag && _textSelection && (event->buttons() & Qt::LeftButton)) {
    const int index = indexOf(_textSelection->key);
    const std::optional<QRectF> rect = index >= 0 ? visibleRect(_textSelection->key) : std::nullopt;
    if (const auto held = rect ? layoutAt(std::size_t(index)) : nullptr) {
      const BubbleLayout& layout = *held;
      QPointF point = event->position() - bubbleOrigin(std::size_t(index), rect->top());
      // Beyond the text's ends the selection runs to its first or last character.
      const QRectF onText = layout.textRect.translated(layout.contentRect.topLeft());
      point.setX(std::clamp(point.x(), onText.left(), onText.right()));
      point.setY(std::clamp(point.y(), onText.top(), onText.bottom()));
      if (const auto at = bubbleTextPosition(layout, point); at && *at != _textSelection->range.cursor) {
        _textSelection->range.cursor = *at;
        // Key events go to the widget with the focus, so Copy reaches keyPressEvent() only once
        // this view has it.
        if (!_textSelection->range.empty()) setFocus(Qt::MouseFocusReason);
        viewport()->update();
      }
    }
    viewport()->setCursor(Qt::IBeamCursor);
    event->accept();
    return;
  }
  bool clickable = false;
  if (rowTap()) {
    // While rows take the click as a whole, the hand shows anywhere on a message row and the
    // bubble's own parts are not asked.
    viewport()->setCursor(bubbleAt(event->position(), &i, &local) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QAbstractScrollArea::mouseMoveEvent(event);
    return;
  }
  if (bubbleAt(event->position(), &i, &local)) {
    const auto bubble = _rows[i].bubble;
    const MessageBubble& b = *bubble;
    const auto layout = layoutAt(i);
    using Hit = BubbleLayout::Hit;
    switch (hitBubble(b, *layout, local)) {
      // Parts that depend on a callback show the hand only if it is set, so the cursor promises no
      // click that would do nothing.
      case Hit::quote: clickable = bool(b.onReplyTap); break;
      case Hit::failedLine: clickable = true; break;
      case Hit::link: clickable = true; break;
      case Hit::pills: clickable = bool(b.onReactionsTap); break;
      case Hit::avatar: clickable = bool(b.onAvatarTap); break;
      case Hit::preview: clickable = true; break;
      case Hit::viewOnce: clickable = (!b.mine && !b.message.viewed()) || b.message.sendFailed(); break;
      case Hit::content: clickable = b.message.sendFailed() || contentTakesClick(b, *layout, local); break;
      case Hit::none: break;
    }
  }
  viewport()->setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
  QAbstractScrollArea::mouseMoveEvent(event);
}

void ChatTimelineView::mouseDoubleClickEvent(QMouseEvent* event) {
  std::size_t i = 0;
  QPointF local;
  // Qt sends a double click in place of the second press, so mousePressEvent() does not run for it
  // and the selection has to be set up here. A drag that follows moves the cursor end of the
  // word's range.
  if (event->button() == Qt::LeftButton && !rowTap() && bubbleAt(event->position(), &i, &local)) {
    const auto held = layoutAt(i);
    const BubbleLayout& layout = *held;
    if (const auto at = bubbleTextPosition(layout, local)) {
      _textSelection = TextSelection{_rows[i].key, bubbleWordAt(layout, *at)};
      // The release that follows belongs to the selection.
      _textDrag = true;
      if (!_textSelection->range.empty()) setFocus(Qt::MouseFocusReason);
      viewport()->update();
      event->accept();
      return;
    }
  }
  QAbstractScrollArea::mouseDoubleClickEvent(event);
}

QString ChatTimelineView::selectedText() const {
  if (!_textSelection) return {};
  const auto it = _cache.find(_textSelection->key);
  // Works for a row that has scrolled out of view too, because its layout stays in the cache.
  // Between a dropped layout and the next measurement the result is empty.
  return it == _cache.end() ? QString() : bubbleTextOf(*it->second.layout, _textSelection->range);
}

void ChatTimelineView::keyPressEvent(QKeyEvent* event) {
  // Without selected text the key goes on to the base class and the clipboard keeps what it has.
  if (event->matches(QKeySequence::Copy) && _textSelection && !_textSelection->range.empty()) {
    QGuiApplication::clipboard()->setText(selectedText());
    event->accept();
    return;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

bool ChatTimelineView::viewportEvent(QEvent* event) {
  // Layouts hold translated text, which measure() does not compare, so they must all be made anew.
  // The event still goes on to the base class.
  if (event->type() == QEvent::LanguageChange) relayout();
  return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace bw
