/*
 * Builds the page of rows and preset swatches and carries a chosen action through to its end. A
 * click on a row or swatch hands a function to run(), which sets _busy, awaits it, and then either
 * closes the page or shows a notice picked by the type of the exception. _busy and _closed
 * together keep a second action from starting. open() pushes the page on the nearest Navigator and
 * waits on a PickerGone that it owns itself; the page's destructor emits that signal, which ends
 * the wait.
 */
#include "app/screens/settings/background_picker_screen.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <qcoro/qcorosignal.h>

#include "app/l10n/tr.h"
#include "app/screens/settings/settings_icons.h"
#include "app/services/core/detached.h"
#include "app/services/prefs/chat_backgrounds.h"
#include "app/theme/theme_controller.h"
#include "app/utils/errors.h"
#include "app/widgets/navigator.h"
#include "app/widgets/notice_dialog.h"
#include "app/utils/life_guard.h"

namespace bw {

namespace {

constexpr int kColumns = 4;
constexpr int kGap = 12;
constexpr double kCellRatio = 0.85;  // width to height

// No background and a background of another kind both give nullopt, which equals no preset's id,
// so no swatch is marked then.
std::optional<QString> presetId(const std::optional<ChatBackground>& background) {
  if (!background) return std::nullopt;
  if (const auto* preset = std::get_if<PresetChatBackground>(&*background)) return preset->preset.id;
  return std::nullopt;
}

// One preset: its swatch with rounded corners above its label.
class PresetCell : public QAbstractButton {
 public:
  PresetCell(ChatBackgroundPreset preset, bool current, QWidget* parent)
      : QAbstractButton(parent), _preset(std::move(preset)), _current(current) {
    // presetCell() finds the cell by this name, so the prefix has to be the same there.
    setObjectName(QStringLiteral("preset:") + _preset.id);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    repaintOnThemeChange(this);
  }
  bool current() const { return _current; }
  void retranslate() {
    setText(_preset.localizedLabel());
    setAccessibleName(text());
    update();
  }
  bool hasHeightForWidth() const override { return true; }
  // A width of 120 gives int(120 / 0.85) = 141, so a cell is taller than it is wide.
  int heightForWidth(int width) const override { return int(width / kCellRatio); }
  QSize sizeHint() const override { return QSize(120, heightForWidth(120)); }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QAbstractButton::resizeEvent(event);
    // The grid column sets the width and the height follows it. The comparison ends the chain, as
    // setFixedHeight() brings another resize event in which the height already fits.
    const int wanted = heightForWidth(width());
    if (height() != wanted) setFixedHeight(wanted);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppColors& c = appColors();
    QFont label = font();
    label.setPixelSize(12);
    const int labelHeight = QFontMetrics(label).height();
    // The inset of 1.5 is half of the widest border, 3, which the pen draws centred on the edge;
    // without it the current swatch's border would be cut off. The height leaves out the label, a
    // gap of 6 and both insets.
    const QRectF swatch(1.5, 1.5, width() - 3, height() - labelHeight - 6 - 3);
    p.setPen(Qt::NoPen);
    p.setBrush(_preset.decoration(swatch));
    p.drawRoundedRect(swatch, 12, 12);
    const bool focus = hasFocus();
    p.setBrush(Qt::NoBrush);
    // The current preset gets the accent at width 3 whether focused or not, focus alone gets it at
    // 2, and the rest a divider line at 1.
    p.setPen(QPen(_current || focus ? c.accentText : c.divider, _current ? 3 : (focus ? 2 : 1)));
    p.drawRoundedRect(swatch, 12, 12);
    p.setFont(label);
    p.setPen(c.mutedText);
    p.drawText(QRect(0, height() - labelHeight, width(), labelHeight), Qt::AlignHCenter | Qt::AlignVCenter, text());
  }

 private:
  ChatBackgroundPreset _preset;
  bool _current;
};

enum class Failure { gif, format, other };

// Sorts a caught exception by rethrowing it, since an exception_ptr does not tell its type. It
// must not be null; run() calls this only after a failure.
Failure kindOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const BackgroundGifException&) {
    return Failure::gif;
  } catch (const FormatError&) {
    return Failure::format;
  } catch (...) {
    return Failure::other;
  }
}

}  // namespace

ChatBackgroundPickerScreen::ChatBackgroundPickerScreen(std::optional<ChatBackground> current, Actions actions,
                                                       std::optional<QString> note, QWidget* parent)
    : SettingsPage(true, parent), _current(std::move(current)), _actions(std::move(actions)), _note(std::move(note)) {
  setObjectName(QStringLiteral("backgroundPicker"));
  if (_note) {
    _noteLabel = addText(*_note);
    _noteLabel->setObjectName(QStringLiteral("backgroundNote"));
    addSpacing(8);
  }
  // The rows and the heading start without text, because refresh() at the end of the constructor
  // fills them in.
  _image = addRow(rowIcon(ChatIcon::image), {}, [this] {
    if (_actions.onImage) detached(run(_actions.onImage));
  });
  // The row exists only when there is a background to reset, so _reset may be null and is tested
  // at each use.
  if (_current) {
    _reset = addRow(rowIcon(Icon::refresh), {}, [this] {
      if (_actions.onReset) detached(run(_actions.onReset));
    });
  }
  _heading = addHeading({});
  _grid = new QWidget(this);
  auto* grid = new QGridLayout(_grid);
  grid->setContentsMargins(16, 4, 16, 16);
  grid->setHorizontalSpacing(kGap);
  grid->setVerticalSpacing(kGap);
  const std::optional<QString> currentId = presetId(_current);
  int i = 0;
  for (const ChatBackgroundPreset& preset : ChatBackgroundPresets::all()) {
    auto* cell = new PresetCell(preset, currentId == preset.id, _grid);
    connect(cell, &QAbstractButton::clicked, this, [this, preset] {
      // The callback and the preset are copied into the function that run() keeps in its coroutine
      // frame, so neither depends on the page while the action runs. An unset callback makes the
      // click do nothing.
      if (const auto action = _actions.onPreset) detached(run([action, preset] { return action(preset); }));
    });
    // Cells fill row by row: the sixth preset, i = 5, lands in row 1, column 1.
    grid->addWidget(cell, i / kColumns, i % kColumns);
    ++i;
  }
  for (int column = 0; column < kColumns; ++column) grid->setColumnStretch(column, 1);
  addWidget(_grid);
  refresh();
}

// _gone is null when the page was not made by open() or when the waiting side has already been
// destroyed.
ChatBackgroundPickerScreen::~ChatBackgroundPickerScreen() {
  if (_gone) emit _gone->gone();
}

QAbstractButton* ChatBackgroundPickerScreen::presetCell(const QString& id) const {
  return _grid->findChild<QAbstractButton*>(QStringLiteral("preset:") + id);
}

// The cast relies on the buttons under _grid being PresetCell objects and nothing else, as does
// the loop in refresh(). An unknown id gives false.
bool ChatBackgroundPickerScreen::marked(const QString& id) const {
  const auto* cell = static_cast<const PresetCell*>(presetCell(id));
  return cell && cell->current();
}

void ChatBackgroundPickerScreen::refresh() {
  const AppLocalizations& t = l10n();
  setTitle(t.chatBackground());
  _image->setTitle(t.backgroundChooseImage());
  _image->setTrailing(_busy ? ListRow::Trailing::progress : ListRow::Trailing::none);
  _image->setBusy(_busy);
  if (_reset) _reset->setTitle(t.backgroundReset());
  _heading->setText(t.backgroundPresets());
  for (auto* cell : _grid->findChildren<QAbstractButton*>()) static_cast<PresetCell*>(cell)->retranslate();
  // While an action runs the list takes no clicks.
  _grid->setAttribute(Qt::WA_TransparentForMouseEvents, _busy);
  if (_reset) _reset->setAttribute(Qt::WA_TransparentForMouseEvents, _busy);
}

// Takes the function by value so that it lives until the await ends. A failure leaves the page
// open with _busy cleared, so the user can choose again.
QCoro::Task<> ChatBackgroundPickerScreen::run(std::function<QCoro::Task<>()> action) {
  if (_busy || _closed) co_return;
  const LifeGuard self(this);
  _busy = true;
  refresh();
  std::exception_ptr failure;
  try {
    auto running = action();
    co_await std::move(running);
  } catch (...) {
    // A coroutine cannot co_await inside a catch handler, so the exception is kept and its notice
    // shown further down.
    failure = std::current_exception();
  }
  // The page may have been destroyed during the await; no member may be touched then.
  if (!self) co_return;
  _busy = false;
  if (!failure) {
    // Closed once; a picker already closing meanwhile is left alone.
    _closed = true;
    close();
    co_return;
  }
  refresh();
  const AppLocalizations& t = l10n();
  switch (kindOf(failure)) {
    case Failure::gif: {
      auto shown = showWarningNotice(this, t.backgroundFailed(), t.backgroundNoGif());
      co_await std::move(shown);
      break;
    }
    case Failure::format: {
      auto shown = showWarningNotice(this, t.settingsUnsupportedImage(), t.settingsNotAnImage());
      co_await std::move(shown);
      break;
    }
    case Failure::other: {
      auto shown = showErrorNotice(this, t.backgroundFailed(), failureText(failure));
      co_await std::move(shown);
      break;
    }
  }
}

// Without a Navigator at or above the given widget, the task completes at once and no page
// appears.
QCoro::Task<> ChatBackgroundPickerScreen::open(QWidget* over, std::optional<ChatBackground> current, Actions actions,
                                               std::optional<QString> note) {
  Navigator* navigator = nullptr;
  for (QWidget* w = over; w; w = w->parentWidget()) {
    if (auto* n = qobject_cast<Navigator*>(w)) {
      navigator = n;
      break;
    }
  }
  if (!navigator) co_return;
  auto gone = std::make_unique<PickerGone>();
  auto* picker = new ChatBackgroundPickerScreen(std::move(current), std::move(actions), std::move(note));
  picker->_gone = gone.get();
  navigator->push(picker);
  picker->setFocus();
  // Nothing suspends between push() and this wait, so the page cannot go through the event loop
  // and vanish before the signal is listened for.
  auto going = qCoro(gone.get(), &PickerGone::gone);
  co_await std::move(going);
}

}  // namespace bw
