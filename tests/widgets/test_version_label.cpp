/*
 * Checks that the app locale changes the words around the version number and the credit lead, and
 * that clicking the credit's name hands the developer URL to its opener. The label functions take
 * no language argument: they read the locale that useLanguage sets for the process, so each test
 * sets it before reading any text. The widget test records URLs in a local vector, so no browser
 * is started.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTest>

#include "app/l10n/tr.h"
#include "app/services/core/build_info.h"
#include "app/widgets/version_label.h"

namespace bw {
namespace {

void useLanguage(const char* code) { applyAppLocale(resolveAppLocale(QString::fromLatin1(code))); }

TEST(VersionLabel, OnlyTheWordsFollowTheLanguage) {
  const struct {
    const char* language;
    const char* label;
    const char* credit;
  } cases[] = {
      {"en", "2.0.4 (Beta) for Windows", "Proudly developed by "},
      {"sr", "2.0.4 (Beta) za Windows", "Ponosno razvio "},
      {"sr_cyrl", "2.0.4 (Бета) за Windows", "Поносно развио "},
  };
  // The labels below spell out this number, so a version bump stops here first.
  ASSERT_EQ(appVersionName(), QStringLiteral("2.0.4"));
  for (const auto& c : cases) {
    useLanguage(c.language);
    EXPECT_EQ(appVersionLabel(), QString::fromUtf8(c.label)) << c.language;
    EXPECT_EQ(l10n().developerCreditLead(), QString::fromUtf8(c.credit)) << c.language;
  }
  // The locale outlives the test, so English is put back.
  useLanguage("en");
}

TEST(DeveloperCredit, TheNameOpensTheMakersSiteAndNothingIsReported) {
  useLanguage("en");
  DeveloperCredit credit;
  std::vector<QUrl> opened;
  // No application takes the address.
  credit.setOpener([&](const QUrl& url) {
    opened.push_back(url);
    return false;
  });
  // The click points depend on the widget's size.
  credit.resize(credit.sizeHint());
  credit.show();
  // A click on the lead text opens nothing; a click on the name opens the site.
  QTest::mouseClick(&credit, Qt::LeftButton, Qt::NoModifier, QPoint(4, credit.height() / 2));
  EXPECT_TRUE(opened.empty());
  QTest::mouseMove(&credit, credit.nameRect().center());
  EXPECT_EQ(credit.cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(&credit, Qt::LeftButton, Qt::NoModifier, credit.nameRect().center());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl(appDeveloperUrl()));
  // Lets a queued dialog appear before the top-level windows are checked.
  QCoreApplication::processEvents();
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(qobject_cast<QDialog*>(w) && w->isVisible());
  EXPECT_GT(credit.nameRect().left(), 0);
}

}  // namespace
}  // namespace bw
