// Qt's own standard texts follow the chosen language.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTemporaryDir>

#include "app/l10n/qt_translations.h"
#include "app/l10n/tr.h"

namespace bw {
namespace {

const AppLocale kEnglish{QStringLiteral("en"), QString()};
const AppLocale kLatin{QStringLiteral("sr"), QStringLiteral("Latn")};
const AppLocale kCyrillic{QStringLiteral("sr"), QStringLiteral("Cyrl")};

QString cancelText() { return QCoreApplication::translate("QPlatformTheme", "Cancel"); }

TEST(QtTranslations, StandardButtonsFollowTheChosenLanguage) {
  // Qt's catalogues come from the Debian package named in the setup; Croatian serves Serbian Latin.
  ASSERT_TRUE(QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_hr.qm")));
  applyAppLocale(kLatin);
  EXPECT_EQ(cancelText(), QStringLiteral("Odustani"));
  EXPECT_EQ(installQtTranslations(kLatin), QStringLiteral("qtbase_hr"));

  // Qt has nothing in Cyrillic for Serbian: its English stays rather than another language.
  applyAppLocale(kCyrillic);
  EXPECT_EQ(cancelText(), QStringLiteral("Cancel"));
  applyAppLocale(kLatin);
  applyAppLocale(kEnglish);
  EXPECT_EQ(cancelText(), QStringLiteral("Cancel"));
}

TEST(QtTranslations, AFolderWithoutCataloguesLeavesQtsEnglish) {
  QTemporaryDir empty;
  ASSERT_TRUE(empty.isValid());
  EXPECT_EQ(installQtTranslations(kLatin, empty.path()), QString());
  EXPECT_EQ(cancelText(), QStringLiteral("Cancel"));
  EXPECT_TRUE(qtCatalogueCandidates(kEnglish).isEmpty());
  installQtTranslations(kEnglish);
}

}  // namespace
}  // namespace bw
