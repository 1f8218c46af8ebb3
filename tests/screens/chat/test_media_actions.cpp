// Opening and saving media: programs ask first, "Save as" writes where the user chose and offers
// the folder, and the peer's file name never picks a place.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/screens/chat/bubbles/media_actions.h"
#include "app/screens/chat/bubbles/media_reveal.h"
#include "app/services/core/detached.h"
#include "app/widgets/notice_dialog.h"
#include "tests/screens/chat/media_fixture.h"

namespace bw::test {
namespace {

TEST(MediaActions, ProgramsAndScriptsAreKnownByTypeOrName) {
  struct Case {
    const char* mime;  // "" for none
    const char* name;  // "" for none
    bool program;
  };
  // The type or the name alone is enough: "text/x-shellscript" makes "notes.txt" a program, and
  // ".exe" wins over "application/pdf". The last extension counts, in any case, so
  // "invoice.pdf.exe" is a program. With neither given the answer is no.
  for (const Case& c : std::vector<Case>{
           {"application/x-msdownload", "", true},
           {"", "setup.EXE", true},
           {"application/pdf", "invoice.pdf.exe", true},
           {"application/pdf", "run.exe. ", true},  // Windows drops trailing dots and blanks
           {"", "install.msi", true},
           {"", "go.bat", true},
           {"", "go.cmd", true},
           {"", "script.ps1", true},
           {"", "link.lnk", true},
           {"", "deploy.sh", true},
           {"text/x-shellscript", "notes.txt", true},
           {"", "app.desktop", true},
           {"application/x-desktop", "", true},
           {"", "tool.jar", true},
           {"", "macro.vbs", true},
           {"", "image.iso", true},
           {"application/pdf", "invoice.pdf", false},
           {"image/jpeg", "photo.jpg", false},
           {"", "notes.txt", false},
           {"", "archive.zip", false},
           {"", "", false},
       }) {
    // Turns "" into nullopt, so those rows test a missing type or name and not an empty string.
    const auto opt = [](const char* s) { return *s ? std::optional<QString>(QString::fromUtf8(s)) : std::nullopt; };
    EXPECT_EQ(isProgramFile(opt(c.mime), opt(c.name)), c.program) << c.mime << " " << c.name;
  }
}

TEST(MediaActions, SaveNamesAndPlaces) {
  using Json = nlohmann::ordered_json;
  EXPECT_EQ(suggestedSaveName(Json{{"fileName", "report.pdf"}}, 5), QStringLiteral("report.pdf"));
  // Both kinds of slash are cut on every system, because the name comes from the sender's computer
  // and not this one. Only the part after the last one is left, so the name cannot lead to another
  // folder.
  EXPECT_EQ(suggestedSaveName(Json{{"fileName", "..\\..\\Startup\\evil.bat"}}, 5), QStringLiteral("evil.bat"));
  // Only the folders go; the leading dot belongs to the name and stays.
  EXPECT_EQ(suggestedSaveName(Json{{"fileName", "../../.bashrc"}}, 5), QStringLiteral(".bashrc"));
  // Without a file name, one is built from the number passed in and an extension taken from the
  // type: "image/jpeg" gives ".jpg", and no type at all gives ".bin".
  EXPECT_EQ(suggestedSaveName(Json{{"mimeType", "image/jpeg"}}, 1767225600123), QStringLiteral("Brindlewik-1767225600123.jpg"));
  EXPECT_EQ(suggestedSaveName(Json::object(), 42), QStringLiteral("Brindlewik-42.bin"));

  struct Case {
    const char* path;
    const char* name;
    const char* folder;  // "" for none
  };
  // Windows and Unix paths are both split, whichever system runs the test. A file right under "/"
  // counts as having no folder, just like a bare name.
  for (const Case& c : std::vector<Case>{
           {"C:\\Users\\a\\Pictures\\x.jpg", "x.jpg", "C:\\Users\\a\\Pictures"},
           {"/home/a/x.jpg", "x.jpg", "/home/a"},
           {"/x.jpg", "x.jpg", ""},
           {"x.jpg", "x.jpg", ""},
       }) {
    const SavedPlace place = savedPlaceOf(QString::fromUtf8(c.path));
    EXPECT_EQ(place.name.toStdString(), c.name) << c.path;
    EXPECT_EQ(place.folder.value_or(QString()).toStdString(), c.folder) << c.path;
  }
  // The switch and the path are two separate arguments. The expected path goes through
  // toNativeSeparators too, which changes slashes only on Windows, so the check holds on each
  // system.
  EXPECT_EQ(explorerSelectArguments(QStringLiteral("C:/Users/a/x.jpg")),
            (QStringList{QStringLiteral("/select,"), QDir::toNativeSeparators(QStringLiteral("C:/Users/a/x.jpg"))}));
}

class MediaActionsTest : public MediaPageTest {
 protected:
  static QPushButton* button(QDialog* d, const char* name) { return d->findChild<QPushButton*>(QString::fromLatin1(name)); }
  // Returns null when no dialog came in time. EXPECT notes the failure but does not stop the test,
  // so callers ASSERT the result before using it.
  QDialog* waitForDialog() {
    QDialog* found = nullptr;
    EXPECT_TRUE(waitUntil([&] { return !(openDialogs().empty()) && (found = openDialogs().front()); }));
    return found;
  }
};

TEST_F(MediaActionsTest, AProgramIsNeverOpenedWithOneClick) {
  open();
  const QString url = QStringLiteral("http://127.0.0.1:9/media/setup");
  // Puts the bytes into the store beforehand, so opening needs no download and the test is only
  // about the question.
  MediaStore::remember(url, QByteArray("MZ fake program"));
  // The type is the general one for unknown bytes, so it is the name's ".exe" that brings up the
  // question.
  const Json media = {{"mediaUrl", url.toStdString()}, {"fileName", "setup.exe"}, {"mimeType", "application/octet-stream"}};

  // The question names the file; "Cancel" opens nothing.
  detached(openMediaFile(page.get(), media));
  // Checked without waiting: the task runs up to its first pause inside the call, so the mark is
  // set by the time the call returns.
  EXPECT_TRUE(MediaViews::instance().opening(url)) << "the ring replaces the icon meanwhile";
  QDialog* ask = waitForDialog();
  ASSERT_TRUE(ask);
  EXPECT_TRUE(dialogText(ask).contains(QStringLiteral("\"setup.exe\" is a program or script"))) << dialogText(ask).toStdString();
  EXPECT_TRUE(opened.empty());
  // A second click while it is asking starts nothing.
  detached(openMediaFile(page.get(), media));
  // Answers the only question there is. Had the second click queued another one, the check for
  // zero dialogs below would find it.
  button(ask, "noticeCancel")->click();
  // The mark has to go after "Cancel" as well; otherwise the next attempt would be taken for a
  // second click and ignored.
  ASSERT_TRUE(waitUntil([&] { return !MediaViews::instance().opening(url); }));
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(openDialogs().size(), 0u);

  // Confirmed, it opens our own copy: in the store's private folder, under a name of our own.
  detached(openMediaFile(page.get(), media));
  ask = waitForDialog();
  ASSERT_TRUE(ask);
  button(ask, "noticeConfirm")->click();
  // `opened` is never cleared in this test, so exactly one entry also proves that neither
  // cancelled attempt opened anything.
  ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
  const QFileInfo copy(opened.front());
  // The sender's name stays only as the ending, after a prefix. The extension survives, so the
  // system still knows the kind of file, but the full name isn't the sender's choice.
  EXPECT_TRUE(copy.fileName().endsWith(QStringLiteral("_setup.exe")));
  EXPECT_NE(copy.fileName(), QStringLiteral("setup.exe"));
  QFile f(opened.front());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("MZ fake program"));
}

TEST_F(MediaActionsTest, AnOrdinaryDocumentOpensAtOnceAndNoApplicationShowsTheSaveHint) {
  open();
  const QString url = QStringLiteral("http://127.0.0.1:9/media/pdf");
  MediaStore::remember(url, QByteArray("%PDF-1.4"));
  const Json media = {{"mediaUrl", url.toStdString()}, {"fileName", "report.pdf"}, {"mimeType", "application/pdf"}};
  detached(openMediaFile(page.get(), media));
  // One entry is the baseline for the part below, where the same document is asked for again.
  ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
  EXPECT_TRUE(openDialogs().empty()) << "no question for a document";

  // From here the fixture's opener reports that no application took the file.
  openAnswer = false;
  detached(openMediaFile(page.get(), media));
  QDialog* notice = waitForDialog();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->findChild<QLabel*>(QStringLiteral("noticeTitle"))->text(), QStringLiteral("Can't open this file"));
  EXPECT_EQ(notice->findChild<QLabel*>(QStringLiteral("noticeMessage"))->text(), QStringLiteral("No app on this computer can open this file."));
  EXPECT_EQ(notice->findChild<QLabel*>(QStringLiteral("noticeDetail"))->text(),
            QStringLiteral("Right-click the message and choose Save as… to keep it."));
  // The coroutine is still waiting for "OK" here, so further clicks on the file are ignored until
  // the notice is closed.
  EXPECT_TRUE(MediaViews::instance().opening(url)) << "the open waits for the notice";
  button(notice, "noticeOk")->click();
  ASSERT_TRUE(waitUntil([&] { return !MediaViews::instance().opening(url); }));

  // Media gone from the host: "Couldn't open" with the gone text.
  const QString gone = QStringLiteral("http://127.0.0.1:9/media/gone-doc");
  // This lambda has no co_await or co_return, so it is a plain function: the exception leaves the
  // call itself, not a task being awaited. The address is a new one, so the PDF stored earlier
  // cannot answer instead.
  MediaViews::instance().fileLoader = [](Json) -> QCoro::Task<QString> { throw MediaGoneException(); };
  detached(openMediaFile(page.get(), Json{{"mediaUrl", gone.toStdString()}, {"fileName", "x.pdf"}}));
  notice = waitForDialog();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->findChild<QLabel*>(QStringLiteral("noticeTitle"))->text(), QStringLiteral("Couldn't open"));
  EXPECT_EQ(notice->findChild<QLabel*>(QStringLiteral("noticeMessage"))->text(),
            QStringLiteral("No longer available - ask the sender to send it again"));
  button(notice, "noticeOk")->click();
  ASSERT_TRUE(waitUntil([&] { return !MediaViews::instance().opening(gone); }));
}

TEST_F(MediaActionsTest, SaveAsWritesTheChosenFileAndTheNoticeOffersItsFolder) {
  open();
  QTemporaryDir target;
  const QString url = QStringLiteral("http://127.0.0.1:9/media/pic");
  const QByteArray bytes = pngOf(20, 10, Qt::red);
  loads.answers[url] = {ScriptedLoads::Outcome::bytes, bytes};
  QString suggested;
  std::optional<QString> choice = target.filePath(QStringLiteral("x.jpg"));
  // Stands in for the system's save dialog. `choice` is captured by reference, so later steps
  // change the user's answer by changing the variable.
  MediaViews::instance().pickSaveFile = [&](QWidget*, QString title, QString name) -> QCoro::Task<std::optional<QString>> {
    EXPECT_EQ(title, QStringLiteral("Save as"));
    suggested = name;
    std::optional<QString> answer = choice;  // co_return moves from what it names
    co_return answer;
  };
  std::vector<QString> revealed;
  // Only notes the path, so no file manager opens while the tests run.
  MediaViews::instance().revealFile = [&](const QString& path) { revealed.push_back(path); };
  const Json media = {{"mediaUrl", url.toStdString()}, {"fileName", "../../x.jpg"}};

  detached(saveMediaAs(page.get(), media));
  QDialog* notice = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (notice = currentNotice(page.get())) != nullptr; }));
  EXPECT_EQ(suggested, QStringLiteral("x.jpg")) << "the cleaned name is only proposed";
  QFile saved(*choice);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  // The file holds exactly what the load answered: bytes are written as they came, PNG data under
  // a ".jpg" name included.
  EXPECT_EQ(saved.readAll(), bytes);
  EXPECT_EQ(notice->findChild<QLabel*>(QStringLiteral("noticeTitle"))->text(), QStringLiteral("Saved"));
  EXPECT_EQ(notice->findChild<QLabel*>(QStringLiteral("noticeMessage"))->text(), QStringLiteral("x.jpg"));
  QWidget* link = notice->findChild<QWidget*>(QStringLiteral("noticeLink"));
  ASSERT_TRUE(link);
  // The click lands near the left edge at half height, where the link's text begins; the widget
  // may be wider than its text.
  QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(30, link->height() / 2));
  ASSERT_EQ(revealed.size(), 1u);
  // Compared as QFileInfo, so two spellings of the same path, such as different slashes, still
  // count as the same file.
  EXPECT_EQ(QFileInfo(revealed.front()), QFileInfo(*choice));
  EXPECT_TRUE(notice->isVisible()) << "the notice stays open";
  notice->findChild<QPushButton*>(QStringLiteral("noticeOk"))->click();
  ASSERT_TRUE(waitUntil([&] { return !currentNotice(page.get()); }));

  // Cancelling the dialog shows nothing; a failed load shows "Couldn't save".
  choice.reset();
  detached(saveMediaAs(page.get(), media));
  // There is no event to wait for when nothing should happen, so the event loop gets a short while
  // in which a wrong notice could appear.
  QTest::qWait(20);
  EXPECT_FALSE(currentNotice(page.get()));
  loads.answers[url] = {ScriptedLoads::Outcome::fail, {}};
  // The first save loaded these bytes, and the store may still hold them. Without clearing it the
  // save could succeed from there and never reach the failing load.
  MediaStore::clearAll();
  detached(saveMediaAs(page.get(), media));
  ASSERT_TRUE(waitUntil([&] { return (notice = currentNotice(page.get())) != nullptr; }));
  EXPECT_EQ(notice->findChild<QLabel*>(QStringLiteral("noticeTitle"))->text(), QStringLiteral("Couldn't save"));
  EXPECT_EQ(notice->findChild<QLabel*>(QStringLiteral("noticeMessage"))->text(), QStringLiteral("Media download failed (500)"));
}

}  // namespace
}  // namespace bw::test
