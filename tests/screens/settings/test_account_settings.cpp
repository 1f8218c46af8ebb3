/*
 * Drives the account pane by clicking its rows and dialogs, then checks both what the widgets show
 * and which requests the service double recorded. A test that needs seeded data must seed it
 * before open(), because open() also starts the state. Dialogs are separate top-level windows, so
 * they are looked up among the application's widgets and not below the pane. The effects of a
 * click arrive through the event loop, so results are polled with waitUntil, and checks that
 * nothing was sent come after a short spin.
 */
#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "app/l10n/tr.h"
#include "app/screens/settings/account_settings_screen.h"
#include "tests/screens/settings/settings_fixture.h"
#include "tests/support/png_bytes.h"
#include "tests/support/qr_reader.h"

namespace bw {
namespace {

using namespace std::chrono_literals;

// The variable exists for its initializer, which registers the environment before the tests run.
// GoogleTest owns the object from then on, so nothing here may delete it.
[[maybe_unused]] auto* const kDouble = ::testing::AddGlobalTestEnvironment(new test::ServiceDoubleEnvironment);

using Section = HomeShell::Section;

class AccountSettingsTest : public test::SettingsTest {
 protected:
  // Waits for the list because the tests use the rows as soon as this returns. The check is an
  // EXPECT since ASSERT can't be used in a function that returns a value.
  AccountSettingsScreen* open() {
    start();
    auto* pane = openSection<AccountSettingsScreen>(Section::account);
    EXPECT_TRUE(test::waitUntil([&] { return pane->showsList(); }));
    return pane;
  }
  // Polls until a visible top-level widget of the asked type exists, and returns null when the
  // wait runs out, so callers assert on the result. Hidden dialogs are skipped, which matters when
  // a test opens the same dialog a second time. With several visible ones the last in Qt's list
  // wins.
  template <class Dialog>
  static Dialog* shown() {
    Dialog* found = nullptr;
    test::waitUntil([&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<Dialog*>(w); d && d->isVisible()) found = d;
      }
      return found != nullptr;
    });
    return found;
  }
  // The picture stored at the own avatar address, as anyone would download it.
  QImage storedAvatar() {
    QNetworkAccessManager network;
    // The avatar address is a path such as /media/a1, so the host loses its trailing slash before
    // the two are joined. The own user must have an avatar here, as the optional is read
    // unchecked.
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(service().apiHost().toString(QUrl::StripTrailingSlash) + *state->me->avatarUrl())));
    EXPECT_TRUE(test::waitUntil([&] { return reply->isFinished(); }));
    QImage image;
    const QByteArray body = reply->readAll();
    image.loadFromData(body);
    // A body that is no picture adds a failure with address, byte count and network error, and the
    // caller gets a null image, whose size can't match the expected one.
    if (image.isNull()) ADD_FAILURE() << reply->url().toString().toStdString() << " " << body.size() << " " << reply->errorString().toStdString();
    reply->deleteLater();
    return image;
  }
};

TEST_F(AccountSettingsTest, TheUsernameDialogChecksEachKeystrokeAndSavesTheTrimmedName) {
  AccountSettingsScreen* pane = open();
  EXPECT_EQ(pane->phoneLine(), QStringLiteral("+381600000001 · me"));
  EXPECT_EQ(pane->usernameRow()->subtitle(), QStringLiteral("me"));
  QTest::mouseClick(pane->usernameRow(), Qt::LeftButton);
  UsernameDialog* dialog = shown<UsernameDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->field()->text(), QStringLiteral("me"));
  struct Case {
    QString text;
    QString error;
    bool save;
  };
  // The cases pin both limits and the order of the checks. 24 letters pass and 25 don't; "čć" has
  // two characters and is told about its length, while "čćđ" has three and is told about its
  // letters, so length is checked first. Twelve typed characters with spaces around new_name count
  // as eight. An empty field shows no error but can't be saved.
  const Case cases[] = {
      {QStringLiteral("ab"), QStringLiteral("At least 3 characters"), false},
      {QString(25, QLatin1Char('a')), QStringLiteral("At most 24 characters"), false},
      {QString(24, QLatin1Char('a')), QString(), true},
      {QStringLiteral("a-b-c"), QStringLiteral("Only letters, numbers and underscores"), false},
      {QStringLiteral("  new_name  "), QString(), true},
      {QStringLiteral("čć"), QStringLiteral("At least 3 characters"), false},
      {QStringLiteral("čćđ"), QStringLiteral("Only letters, numbers and underscores"), false},
      {QString(), QString(), false},
  };
  for (const Case& c : cases) {
    // Typed keys are added to what the field holds, so each case has to start from an empty one.
    dialog->field()->clear();
    // Typed where the test keyboard has the letters; the others are entered as a paste would.
    bool ascii = true;
    for (const QChar ch : c.text) ascii = ascii && ch.unicode() < 128;
    if (ascii) QTest::keyClicks(dialog->field(), c.text); else dialog->field()->insert(c.text);
    EXPECT_EQ(dialog->errorText(), c.error) << c.text.toStdString();
    EXPECT_EQ(dialog->saveButton()->isEnabled(), c.save) << c.text.toStdString();
  }
  // Enter on an unacceptable name does nothing.
  QTest::keyClicks(dialog->field(), QStringLiteral("x-"));
  // The last case left the field empty, so the whole text is "x-": too short, and with a forbidden
  // character as well.
  QTest::keyClick(dialog->field(), Qt::Key_Return);
  EXPECT_TRUE(dialog->isVisible());
  dialog->field()->clear();
  QTest::keyClicks(dialog->field(), QStringLiteral("  new_name  "));
  QTest::keyClick(dialog->field(), Qt::Key_Return);
  ASSERT_TRUE(test::waitUntil([&] { return pane->usernameRow()->subtitle() == QStringLiteral("new_name"); }));
  const Json puts = service().requestsTo("PUT", "/auth/me/username");
  // Exactly one request also proves that the Enter on "x-" sent nothing, and its body holds the
  // name without the typed spaces.
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0]["json"], Json({{"username", "new_name"}}));
}

TEST_F(AccountSettingsTest, ATakenNameIsNotAvailableAndCancelSendsNothing) {
  AccountSettingsScreen* pane = open();
  QTest::mouseClick(pane->usernameRow(), Qt::LeftButton);
  UsernameDialog* dialog = shown<UsernameDialog>();
  ASSERT_NE(dialog, nullptr);
  QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("usernameCancel")), Qt::LeftButton);
  // Absence can't be waited for, so a stray request gets 100 ms to show up before the check.
  test::spin(100ms);
  EXPECT_TRUE(service().requestsTo("PUT", "/auth/me/username").empty());

  QTest::mouseClick(pane->usernameRow(), Qt::LeftButton);
  dialog = shown<UsernameDialog>();
  ASSERT_NE(dialog, nullptr);
  // Three characters are just enough for the dialog's own check, so the name gets past it and is
  // refused only after Save.
  dialog->field()->setText(QStringLiteral("bob"));
  QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return currentNotice(pane) != nullptr; }));
  EXPECT_EQ(noticeTitle(pane), l10n().usernameNotAvailable());
  EXPECT_EQ(pane->usernameRow()->subtitle(), QStringLiteral("me"));
  closeNotice(pane);
}

TEST_F(AccountSettingsTest, ANewPhotoIsOneSmallJpegPartThenTheNote) {
  AccountSettingsScreen* pane = open();
  // Without a photo the avatar itself opens the file dialog; a text file is no picture.
  QTest::mouseClick(pane->avatarButton(), Qt::LeftButton);
  // The click above has to return while the file dialog is open, or this line would never get to
  // choose the file.
  test::chooseInFileDialog(test::writeTestFile(QStringLiteral("notes.txt"), QByteArray("just some text\n")));
  ASSERT_TRUE(test::waitUntil([&] { return currentNotice(pane) != nullptr; }));
  EXPECT_EQ(noticeTitle(pane), l10n().settingsUnsupportedImage());
  EXPECT_EQ(noticeMessage(pane), l10n().settingsNotAnImage());
  closeNotice(pane);
  EXPECT_TRUE(service().requestsTo("PUT", "/auth/me/avatar").empty());

  // Cancelled: nothing goes out and no note.
  QTest::mouseClick(pane->badgeButton(), Qt::LeftButton);
  auto* cancelled = shown<QFileDialog>();
  ASSERT_NE(cancelled, nullptr);
  cancelled->reject();
  test::spin(100ms);
  EXPECT_FALSE(pane->photoBusy());
  EXPECT_EQ(navigator->findChild<QWidget*>(QStringLiteral("floatingNote")), nullptr);

  QTest::mouseClick(pane->badgeButton(), Qt::LeftButton);
  test::chooseInFileDialog(test::writeTestFile(QStringLiteral("photo.png"), test::pngBytes(QSize(1600, 900), QColor(30, 120, 200))));
  // The user starts without a photo, so the address appearing in the state marks the end of the
  // upload.
  ASSERT_TRUE(test::waitUntil([&] { return state->me->avatarUrl().has_value(); }));
  const Json puts = service().requestsTo("PUT", "/auth/me/avatar");
  ASSERT_EQ(puts.size(), 1u);
  ASSERT_EQ(puts[0]["parts"].size(), 1u);
  EXPECT_EQ(puts[0]["parts"][0]["field"], "avatar");
  EXPECT_EQ(puts[0]["parts"][0]["fileName"], "avatar.jpg");
  // The upload is judged by downloading it again: the 1600 x 900 source must have become a 512 x
  // 512 square.
  const QImage stored = storedAvatar();
  EXPECT_EQ(stored.size(), QSize(512, 512));
  ASSERT_TRUE(test::waitUntil([&] { return navigator->findChild<QWidget*>(QStringLiteral("floatingNote")) != nullptr; }));
  EXPECT_FALSE(pane->photoBusy());
}

TEST_F(AccountSettingsTest, WithAPhotoTheAvatarOpensThePopupThatRemovesIt) {
  // Both the user and the picture behind the avatar address must be in place before open(). The id
  // a1 of the media entry is the last part of that address.
  service().seed({{"users", {{"u-me", {{"id", "u-me"}, {"phone", "+381600000001"}, {"username", "me"},
                                       {"avatarUrl", "/media/a1"}, {"isDeleted", false}}}}}});
  service().control(QStringLiteral("media"), {{"id", "a1"}, {"dataBase64", test::pngBytes(QSize(64, 64), Qt::red).toBase64().toStdString()}});
  AccountSettingsScreen* pane = open();
  QTest::mouseClick(pane->avatarButton(), Qt::LeftButton);
  QWidget* popup = nullptr;
  // The predicate assigns the pointer as it tests it, so the popup found in the last poll is the
  // one used below. The search starts at the window, as the popup isn't looked for inside the
  // pane.
  ASSERT_TRUE(test::waitUntil([&] { return (popup = navigator->window()->findChild<QWidget*>(QStringLiteral("avatarPopup"))) != nullptr; }));
  QTest::mouseClick(popup->findChild<QAbstractButton*>(QStringLiteral("avatarRemove")), Qt::LeftButton);
  QPushButton* confirm = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return (confirm = dialogButton("noticeConfirm")) != nullptr; }));
  // The title is read from the window that holds the button, which ties it to the dialog about to
  // be confirmed.
  EXPECT_EQ(confirm->window()->findChild<QLabel*>(QStringLiteral("noticeTitle"))->text(), l10n().accountRemovePhoto());
  QTest::mouseClick(confirm, Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return !state->me->avatarUrl(); }));
  EXPECT_EQ(service().requestsTo("DELETE", "/auth/me/avatar").size(), 1u);
  // The busy flag is waited for on its own, since the state can lose the address before the pane
  // has finished.
  ASSERT_TRUE(test::waitUntil([&] { return !pane->photoBusy(); }));
}

TEST_F(AccountSettingsTest, TheQrCodeIsTheUserLinkAndDeletingIsOnlyOnThePhone) {
  AccountSettingsScreen* pane = open();
  EXPECT_FALSE(pane->deleteRow()->isEnabled());
  QTest::mouseClick(pane->deleteRow(), Qt::LeftButton);
  QTest::mouseClick(pane->qrRow(), Qt::LeftButton);
  QDialog* dialog = nullptr;
  // Searched by object name, since shown<QDialog>() would accept any visible dialog.
  ASSERT_TRUE(test::waitUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == QStringLiteral("accountQrDialog") && w->isVisible()) dialog = qobject_cast<QDialog*>(w);
    }
    return dialog != nullptr;
  }));
  auto* code = dialog->findChild<QLabel*>(QStringLiteral("accountQr"));
  ASSERT_NE(code, nullptr);
  // Decodes the drawn pixels, so a code that is cropped or too coarse to read fails too. Comparing
  // the whole list demands exactly one code, with the own user id at its end.
  EXPECT_EQ(test::readQrCodes(code->pixmap().toImage()), QStringList{QStringLiteral("brindlewik://user/u-me")});
  QPushButton* close = dialog->findChild<QPushButton*>(QStringLiteral("accountQrClose"));
  // With the focus on the close button, the keyboard alone can dismiss the dialog.
  EXPECT_EQ(dialog->focusWidget(), close);
  QTest::mouseClick(close, Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return !dialog || !dialog->isVisible(); }));
}

}  // namespace
}  // namespace bw
