/*
 * Keeps at most one Qt translator for the process and swaps it when the language changes. The
 * static pointer owns it, because installing a translator does not hand over ownership.
 */
#include "app/l10n/qt_translations.h"

#include <memory>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace bw {
namespace {

std::unique_ptr<QTranslator>& installed() {
  static std::unique_ptr<QTranslator> translator;
  return translator;
}

}  // namespace

QStringList qtCatalogueCandidates(const AppLocale& locale) {
  if (locale.language != u"sr") return {};
  if (locale.script == u"Cyrl") return {QStringLiteral("qtbase_sr_Cyrl"), QStringLiteral("qtbase_sr")};
  return {QStringLiteral("qtbase_sr_Latn"), QStringLiteral("qtbase_sr@latin"), QStringLiteral("qtbase_hr")};
}

QString installQtTranslations(const AppLocale& locale, const QString& directory) {
  // Runs before the candidates are tried, so a change to English, which has none, still removes
  // the Serbian texts.
  if (installed()) {
    QCoreApplication::removeTranslator(installed().get());
    installed().reset();
  }
  const QString dir = directory.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : directory;
  for (const QString& name : qtCatalogueCandidates(locale)) {
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(name, dir)) continue;
    // Without an application object the catalogue is loaded and kept, but not installed.
    if (QCoreApplication::instance()) QCoreApplication::installTranslator(translator.get());
    installed() = std::move(translator);
    return name;
  }
  return {};
}

}  // namespace bw
