/*
 * Checks the wording of the download progress, the update offer and the download dialog without
 * reaching a real server. The offer is a running flow that ends when its dialog is closed, so the
 * test starts it, inspects the dialog and awaits it last. The download dialog starts by itself on
 * construction and is followed through a failure and a retry.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "app/screens/update/update_dialogs.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/navigator.h"
#include "tests/support/qt_test.h"

namespace bw {
namespace {

TEST(UpdateDialogs, ProgressLines) {
  // Sizes are in units of 1048576 bytes: 3670016 is 3.5 of them, and 52428800 of 104857600 is 50
  // of 100, so 50%. A total that is missing or zero leaves out the second amount and the
  // percentage, which also avoids a division by zero.
  EXPECT_EQ(downloadProgressLine(3670016, std::nullopt), QStringLiteral("3.5 MB"));
  EXPECT_EQ(downloadProgressLine(52428800, 104857600), QStringLiteral("50.0 of 100.0 MB · 50%"));
  EXPECT_EQ(downloadProgressLine(0, 0), QStringLiteral("0.0 MB"));
}

TEST(UpdateDialogs, TheOfferShowsItsNotesAsPlainTextAndLaterDoesNothing) {
  ThemeController theme;
  Navigator navigator;
  navigator.push(new QWidget());
  navigator.show();
  UpdateSettings settings;
  settings.updateDir = test::testRoot() + QStringLiteral("/update");
  UpdateChecker checker(settings);
  AvailableUpdate update{QStringLiteral("2.1.0"), QStringLiteral("http://127.0.0.1:1/x.exe"),
                         QStringLiteral("<b>bold</b> & <a href='x'>link</a>"), QString(64, QLatin1Char('0'))};
  // Awaiting here would never return, as the flow waits for the dialog that the test closes below.
  auto flow = showUpdateDialog(&navigator, &checker, update);
  ASSERT_TRUE(test::waitUntil([&] { return navigator.openDialogs() == 1; }));
  auto* notes = navigator.findChild<QLabel*>(QStringLiteral("updateNotes"));
  ASSERT_NE(notes, nullptr);
  // The text alone would be equal either way; only the format decides whether a label interprets
  // the tags or prints them.
  EXPECT_EQ(notes->textFormat(), Qt::PlainText);
  EXPECT_EQ(notes->text(), update.notes);
  auto* yes = navigator.findChild<QPushButton*>(QStringLiteral("updateYes"));
  ASSERT_NE(yes, nullptr);
  EXPECT_EQ(yes->text(), QStringLiteral("Update"));
  QDialog* offer = qobject_cast<QDialog*>(yes->window());
  ASSERT_NE(offer, nullptr);
  EXPECT_TRUE(offer->isModal() || offer->windowModality() == Qt::WindowModal);
  offer->reject();  // "Later"
  test::await(std::move(flow));
  EXPECT_EQ(navigator.openDialogs(), 0);
  EXPECT_FALSE(PendingUpdate::instance().update().has_value());
}

TEST(UpdateDialogs, AFailedDownloadOffersTryAgain) {
  ThemeController theme;
  UpdateSettings settings;
  settings.updateDir = test::testRoot() + QStringLiteral("/update2");
  UpdateChecker checker(settings);
  // Nothing listens on port 1: the download fails at once.
  AvailableUpdate update{QStringLiteral("2.1.0"), QStringLiteral("http://127.0.0.1:1/x.exe"), std::nullopt,
                         QString(64, QLatin1Char('0'))};
  DownloadDialog dialog(&checker, update);
  ASSERT_TRUE(test::waitUntil([&] { return dialog.error().has_value(); }, std::chrono::seconds(20)));
  EXPECT_EQ(*dialog.error(), QStringLiteral("Download failed - check your connection."));
  EXPECT_FALSE(dialog.retryButton()->isHidden());
  dialog.retryButton()->click();
  // Checked right after the click with no event loop in between, so the retry has to clear the
  // error, button and progress at once.
  EXPECT_FALSE(dialog.error().has_value());
  EXPECT_TRUE(dialog.retryButton()->isHidden());
  EXPECT_EQ(dialog.progressLine(), QStringLiteral("0.0 MB"));
  // The error coming back shows that the click really started a second download.
  ASSERT_TRUE(test::waitUntil([&] { return dialog.error().has_value(); }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace bw
