#pragma once
// The appearance pane: theme, language, keeping the program in the tray on close, and the
// microphone calls use. It shows its owners' current values and calls their setters; each owner
// stores its own preference.

#include <optional>
#include <vector>
#include <qcoro/qcorotask.h>

#include "app/screens/settings/settings_page.h"
#include "app/services/calls/mic_device.h"

namespace bw {

class AppearanceState;
class DesktopShell;

class AppearanceSettingsScreen : public SettingsPage {
  Q_OBJECT
 public:
  AppearanceSettingsScreen(AppearanceState* appearance, DesktopShell* shell, QWidget* parent = nullptr);

  // Rows by their choice: "system", "dark", "light"; the language codes; a microphone's id, or
  // "" for the default microphone.
  ListRow* themeRow(const QString& mode) const;
  ListRow* languageRow(const QString& code) const;
  ListRow* micRow(const QString& deviceId) const;
  SwitchRow* trayRow() const { return _tray; }
  bool micsLoaded() const { return _micsLoaded; }

 protected:
  void refresh() override;

 private:
  QCoro::Task<> loadMics();
  QCoro::Task<> pickMic(std::optional<QString> id);
  void rebuildMics();

  AppearanceState* _appearance;
  DesktopShell* _shell;
  std::vector<std::pair<QString, ListRow*>> _themes;
  std::vector<std::pair<QString, ListRow*>> _languages;
  QLabel* _languageHeading = nullptr;
  QLabel* _windowHeading = nullptr;
  SwitchRow* _tray = nullptr;
  QLabel* _micHeading = nullptr;
  ListRow* _defaultMic = nullptr;
  QWidget* _micList = nullptr;
  std::vector<AudioInputDevice> _mics;
  std::optional<QString> _chosenMic;
  bool _micsLoaded = false;
};

}  // namespace bw
