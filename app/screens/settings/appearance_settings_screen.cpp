/*
 * Offers the theme, the language, closing to the tray and the microphone as rows with check marks
 * and a switch. A click on a theme, language or tray control passes the wish to AppearanceState or
 * DesktopShell, and the marks are set in refresh(), which runs again on their changes. Microphones
 * work differently: loadMics() reads the list and the choice asynchronously, rebuildMics() makes
 * the rows, and the pane keeps the choice in _chosenMic. Both state pointers may be null, in which
 * case "system" is marked and the tray switch is disabled.
 */
#include "app/screens/settings/appearance_settings_screen.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/screens/settings/settings_icons.h"
#include "app/services/core/detached.h"
#include "app/services/shell/desktop_shell.h"
#include "app/state/appearance_state.h"
#include "app/widgets/voice_icons.h"
#include "app/utils/life_guard.h"

namespace bw {

namespace {

RowIcon micIcon() {
  return [](QPainter& p, const QRectF& box, const QColor& color) { paintVoiceIcon(p, VoiceIcon::mic, box, color); };
}

// The language names stand in their own language and script whatever language is in use.
struct LanguageChoice {
  // The code is what setLanguage() receives, and also the key by which languageRow() and refresh()
  // find the row.
  const char* code;
  const char* name;  // UTF-8; none: "Same as Windows" in the current language
};

// refresh() pairs this table with _languages by index, so the rows must be created in this order,
// one per entry.
const LanguageChoice kLanguages[] = {
    {"system", nullptr},
    {"en", "English"},
    {"sr", "Srpski (latinica)"},
    {"sr_cyrl", "Српски (ћирилица)"},
};

ListRow* rowOf(const std::vector<std::pair<QString, ListRow*>>& rows, const QString& key) {
  for (const auto& [k, row] : rows) {
    if (k == key) return row;
  }
  return nullptr;
}

}  // namespace

AppearanceSettingsScreen::AppearanceSettingsScreen(AppearanceState* appearance, DesktopShell* shell, QWidget* parent)
    : SettingsPage(false, parent), _appearance(appearance), _shell(shell) {
  setObjectName(QStringLiteral("appearanceSettings"));
  // The order has to match themeTitles in refresh(), which is applied by index: system, dark,
  // light.
  const struct {
    ThemeMode mode;
    SettingsIcon icon;
  } themes[] = {{ThemeMode::system, SettingsIcon::brightnessAuto},
                {ThemeMode::dark, SettingsIcon::darkMode},
                {ThemeMode::light, SettingsIcon::lightMode}};
  for (const auto& theme : themes) {
    ListRow* row = addRow(rowIcon(theme.icon), {}, [this, mode = theme.mode] {
      if (_appearance) detached(_appearance->setThemeMode(mode));
    });
    row->setTrailing(ListRow::Trailing::check);
    _themes.emplace_back(AppearanceState::themeModeName(theme.mode), row);
  }
  addDivider();
  _languageHeading = addHeading({});
  for (const LanguageChoice& choice : kLanguages) {
    // The code is copied into a QString that the lambda owns and that also serves as the row's
    // key.
    const QString code = QString::fromLatin1(choice.code);
    ListRow* row = addRow(rowIcon(SettingsIcon::language), {}, [this, code] {
      if (_appearance) detached(_appearance->setLanguage(code));
    });
    row->setTrailing(ListRow::Trailing::check);
    _languages.emplace_back(code, row);
  }
  addDivider();
  _windowHeading = addHeading({});
  _tray = addSwitch(rowIcon(SettingsIcon::closeFullscreen), {}, [this](bool wanted) {
    if (_shell) detached(_shell->setCloseToTray(wanted));
  });
  addDivider();
  _micHeading = addHeading({});
  // No id stands for the default microphone, here and in _chosenMic.
  _defaultMic = addRow(micIcon(), {}, [this] { detached(pickMic(std::nullopt)); });
  _defaultMic->setTrailing(ListRow::Trailing::check);
  // The microphone rows get a container of their own, so they can be thrown away and rebuilt
  // without disturbing the rest of the page.
  _micList = new QWidget(this);
  auto* mics = new QVBoxLayout(_micList);
  mics->setContentsMargins(0, 0, 0, 0);
  mics->setSpacing(0);
  addWidget(_micList);

  refreshOn(_appearance, this, [this] { refresh(); });
  if (_shell) connect(_shell, &DesktopShell::closeToTrayChanged, this, [this] { refresh(); });
  refresh();
  // Loading starts last because it fills _micList. Until it ends the list is empty and the default
  // row is marked.
  detached(loadMics());
}

ListRow* AppearanceSettingsScreen::themeRow(const QString& mode) const { return rowOf(_themes, mode); }
ListRow* AppearanceSettingsScreen::languageRow(const QString& code) const { return rowOf(_languages, code); }

ListRow* AppearanceSettingsScreen::micRow(const QString& deviceId) const {
  // An empty id means the default row; an id that is not listed gives null.
  if (deviceId.isEmpty()) return _defaultMic;
  return _micList->findChild<ListRow*>(QStringLiteral("mic:") + deviceId);
}

void AppearanceSettingsScreen::refresh() {
  const AppLocalizations& t = l10n();
  setTitle(t.sectionAppearance());
  const QString mode = _appearance ? AppearanceState::themeModeName(_appearance->themeMode()) : QStringLiteral("system");
  const QString language = _appearance ? _appearance->language() : QStringLiteral("system");
  const QString themeTitles[] = {t.appearanceSameAsWindows(), t.appearanceDark(), t.appearanceLight()};
  for (std::size_t i = 0; i < _themes.size(); ++i) {
    _themes[i].second->setTitle(themeTitles[i]);
    _themes[i].second->setMarked(_themes[i].first == mode);
  }
  _languageHeading->setText(t.appearanceLanguage());
  for (std::size_t i = 0; i < _languages.size(); ++i) {
    const char* name = kLanguages[i].name;
    _languages[i].second->setTitle(name ? QString::fromUtf8(name) : t.appearanceSameAsWindows());
    _languages[i].second->setMarked(_languages[i].first == language);
  }
  _windowHeading->setText(t.appearanceWindow());
  const bool keep = _shell && _shell->closeToTray();
  _tray->setTitle(t.appearanceKeepRunning());
  _tray->setSubtitle(keep ? t.appearanceKeepRunningOn() : t.appearanceKeepRunningOff());
  _tray->setOn(keep);
  _tray->setEnabled(_shell != nullptr);
  _micHeading->setText(t.appearanceMicrophone());
  _defaultMic->setTitle(t.appearanceDefaultMic());
  // A chosen microphone that is not in the list leaves the default row unmarked too, so no row
  // carries the mark.
  _defaultMic->setMarked(!_chosenMic);
  for (ListRow* row : _micList->findChildren<ListRow*>()) {
    row->setMarked(_chosenMic && row->objectName() == QStringLiteral("mic:") + *_chosenMic);
  }
}

void AppearanceSettingsScreen::rebuildMics() {
  auto* layout = static_cast<QVBoxLayout*>(_micList->layout());
  // takeAt() hands over the item but not its widget, so both are deleted. The rows go at once, so
  // the findChildren() in refresh() cannot meet old ones.
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const AudioInputDevice& device : _mics) {
    // A device without a label is shown by its id, so the row is not blank.
    auto* row = new ListRow(micIcon(), device.label.isEmpty() ? device.deviceId : device.label, _micList);
    row->setObjectName(QStringLiteral("mic:") + device.deviceId);
    row->setTrailing(ListRow::Trailing::check);
    connect(row, &QAbstractButton::clicked, this, [this, id = device.deviceId] { detached(pickMic(id)); });
    layout->addWidget(row);
  }
}

QCoro::Task<> AppearanceSettingsScreen::loadMics() {
  const LifeGuard self(this);
  auto listing = MicDevice::list();
  std::vector<AudioInputDevice> devices = co_await std::move(listing);
  if (!self) co_return;
  std::optional<QString> chosen;
  try {
    auto reading = MicDevice::chosen();
    chosen = co_await std::move(reading);
  } catch (...) {
    // An unreadable choice counts as none.
  }
  // The pane may have gone during the second wait as well, so the guard is tested again.
  if (!self) co_return;
  // Members are set only after both waits, so a refresh() in between does not see a new list with
  // an old choice.
  _mics = std::move(devices);
  _chosenMic = std::move(chosen);
  _micsLoaded = true;
  // New rows start without a mark, so refresh() has to follow the rebuild.
  rebuildMics();
  refresh();
}

QCoro::Task<> AppearanceSettingsScreen::pickMic(std::optional<QString> id) {
  const LifeGuard self(this);
  auto choosing = MicDevice::choose(id);
  co_await std::move(choosing);
  if (!self) co_return;
  // The mark moves after choose() has ended; if it throws, the previous choice stays marked.
  _chosenMic = std::move(id);
  refresh();
}

}  // namespace bw
