#pragma once
// The theme mode and the language choice, kept in the preferences "theme_mode" and "app_language".

#include <functional>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "app/l10n/tr.h"
#include "app/theme/app_theme.h"

namespace bw {

class PreferenceStore;

class AppearanceState : public QObject {
  Q_OBJECT
 public:
  explicit AppearanceState(PreferenceStore* prefs = nullptr, QObject* parent = nullptr);

  ThemeMode themeMode() const { return _themeMode; }
  const QString& language() const { return _language; }
  AppLocale locale() const;

  // Theme mode, saved language and catalogue; notifies in every case.
  QCoro::Task<> load();
  QCoro::Task<> setThemeMode(ThemeMode mode);
  // Applies at once, notifies, saves, then rebuilds the tray menu through `trayRefresh`.
  QCoro::Task<> setLanguage(QString choice);

  // The desktop shell's menu rebuild; none leaves the tray alone.
  void setTrayRefresh(std::function<QCoro::Task<>()> trayRefresh) { _trayRefresh = std::move(trayRefresh); }

  static ThemeMode parseThemeMode(const QString& stored);
  static QString themeModeName(ThemeMode mode);

 signals:
  void changed();

 private:
  PreferenceStore* _prefs;
  ThemeMode _themeMode = ThemeMode::system;
  QString _language = QStringLiteral("system");
  std::function<QCoro::Task<>()> _trayRefresh;
};

}  // namespace bw
