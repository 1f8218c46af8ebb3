// The send-files flow and the drop zone on the one-to-one page over a state without an engine:
// the checks, the notices, the confirmation dialog, the batch the state is given, and drops.
#include <QDialog>
#include <QDragEnterEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include "app/screens/chat/composer/composer.h"
#include "app/screens/chat/composer/send_files.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/notice_dialog.h"
#include "tests/screens/chat/chat_page_fixture.h"

namespace bw::test {
namespace {

using F = RerazuRoziviv::Fields;

// Runs files through the send flow and checks the messages that end up in the state. The page
// tests write files to a temporary directory, hand their paths to the page, answer the notice or
// dialog by object name, and read the result with sentMedia(). A notice has to be accepted before
// the dialog appears, so the order of these steps matters. DropTest reuses all this but starts
// from drag and drop events, while the MIME test needs no page at all.
class SendFilesTest : public ChatPageTest {
 protected:
  void SetUp() override {
    ChatPageTest::SetUp();
    setHistory({msg("b1", "u-bob", "2026-03-01T08:58:00Z")});
    open();
    ASSERT_TRUE(waitUntil([&] { return page->composerSlot()->isVisible(); }));
  }
  // The bytes are flushed when `f` is destroyed on return, so the caller gets the path of a
  // complete file. An existing file of that name is overwritten.
  QString file(const QString& name, const QByteArray& bytes = "bytes") {
    const QString path = files.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  // A file of `size` bytes that takes no room on disk.
  QString sparse(const QString& name, qint64 size) {
    const QString path = file(name, {});
    EXPECT_TRUE(QFile(path).resize(size));
    return path;
  }
  static QByteArray png() {
    return QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==");
  }
  // The dialog must be visible as well as present, since a click on one not yet shown would test
  // nothing a user can do. A timeout is recorded as a failure but does not stop the test.
  QDialog* waitDialog() {
    QDialog* d = nullptr;
    EXPECT_TRUE(waitUntil([&] {
      d = page->findChild<QDialog*>(QString::fromLatin1(kSendFilesDialogName));
      return d && d->isVisible();
    }));
    return d;
  }
  QDialog* waitNotice() {
    QDialog* d = nullptr;
    EXPECT_TRUE(waitUntil([&] { return (d = currentNotice(page.get())) != nullptr; }));
    return d;
  }
  static QString text(QWidget* in, const char* name) {
    auto* label = in->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
  }
  // The loop condition also tests `list`, so a dialog without the list gives no rows instead of a
  // crash.
  static QStringList rows(QDialog* d) {
    QStringList out;
    auto* list = d->findChild<QListWidget*>(QStringLiteral("sendFilesList"));
    for (int i = 0; list && i < list->count(); ++i) out << list->item(i)->text();
    return out;
  }
  static void click(QDialog* d, const char* button) { d->findChild<QPushButton*>(QString::fromLatin1(button))->click(); }
  const std::vector<RerazuRoziviv>& chat() { return *DedaroRarod::listOf(state->history, QStringLiteral("u-bob")); }
  // Returns copies, so a result stays as it was while the state's list goes on changing. The
  // seeded message b1 has no media type and is left out, which is why an empty result means that
  // nothing was sent.
  std::vector<RerazuRoziviv> sentMedia() {
    std::vector<RerazuRoziviv> out;
    for (const RerazuRoziviv& m : chat()) {
      if (m.mediaType()) out.push_back(m);
    }
    return out;
  }
  // Strings come back bare and other values as their JSON text. A numeric sizeBytes can so be
  // compared with QString::number(), and a file name carries no quotation marks.
  static QString media(const RerazuRoziviv& m, const char* key) {
    if (!m.media() || !m.media()->contains(key)) return QStringLiteral("<none>");
    const Json& v = (*m.media())[key];
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString::fromStdString(v.dump());
  }

  // Removed together with its contents when the fixture goes, so the paths stay valid for the
  // whole test.
  QTemporaryDir files;
};

TEST(SendFilesMime, ByExtensionThenByNameAndHeader) {
  QTemporaryDir dir;
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* mime;
    const char* kind;
  };
  // The file that gets these bytes has no extension, so its type can come from the content alone.
  const QByteArray pngHead = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
  // The content "x" says nothing about a type, so those rows rest on the extension, in upper or
  // lower case. The result need not name the real container: .AVI and .ogv both give video/mp4.
  const std::vector<Case> cases = {
      {"clip.AVI", "x", "video/mp4", "VIDEO"},
      {"holiday.MOV", "x", "video/quicktime", "VIDEO"},
      {"talk.mkv", "x", "video/x-matroska", "VIDEO"},
      {"old.ogv", "x", "video/mp4", "VIDEO"},
      {"photo.JPG", "x", "image/jpeg", "IMAGE"},
      {"scan.jfif", "x", "image/jpeg", "IMAGE"},
      {"icon.dib", "x", "image/bmp", "IMAGE"},
      {"no-extension", pngHead, "image/png", "IMAGE"},
      {"notes.txt", "plain words", "text/plain", "DOCUMENT"},
      {"report.pdf", "%PDF-1.4", "application/pdf", "DOCUMENT"},
  };
  for (const Case& c : cases) {
    const QString path = dir.filePath(QString::fromLatin1(c.name));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.bytes);
    // Closed before the type is asked for, because buffered bytes might not be on disk yet when
    // the header is read.
    f.close();
    EXPECT_EQ(_mimeOf(path), QString::fromLatin1(c.mime)) << c.name;
    EXPECT_EQ(_kindOf(_mimeOf(path)), QString::fromLatin1(c.kind)) << c.name;
  }
  // Types outside the kind table are documents that keep their type.
  const QString heic = dir.filePath(QStringLiteral("scan.heic"));
  // Opening for writing is enough to create the file. It stays empty, so only its name can be
  // used.
  QFile(heic).open(QIODevice::WriteOnly);
  EXPECT_EQ(_kindOf(_mimeOf(heic)), QStringLiteral("DOCUMENT"));
  const QString unknown = dir.filePath(QStringLiteral("blob.qqqz"));
  QFile u(unknown);
  ASSERT_TRUE(u.open(QIODevice::WriteOnly));
  // Neither the extension nor these bytes match a known type, which leads to the general
  // application/octet-stream.
  u.write(QByteArray::fromHex("00ff13f7a1"));
  u.close();
  EXPECT_EQ(_mimeOf(unknown), QStringLiteral("application/octet-stream"));
  EXPECT_EQ(_nameOf(QStringLiteral("/a/b/c.png")), QStringLiteral("c.png"));
}

TEST_F(SendFilesTest, MissingFilesAreSkippedLargeOnesRefusedAndTheRestGoAsAnAlbumAndADocument) {
  // One byte over the limit. Together with the test of a file of exactly kMaxSendBytes this fixes
  // the limit as inclusive.
  const QString big = sparse(QStringLiteral("big.bin"), kMaxSendBytes + 1);
  const QString a = file(QStringLiteral("a.png"), png());
  const QString b = file(QStringLiteral("b.jpg"), "jpeg bytes");
  const QString doc = file(QStringLiteral("doc.pdf"), "%PDF-1.4");
  page->actions().startReply(chat()[0]);
  // Six paths go in. The missing file and the folder drop out silently, big.bin is named in the
  // notice, and a.png, b.jpg and doc.pdf remain, hence "Send 3 files?" below.
  page->actions().sendFiles({files.filePath(QStringLiteral("missing.png")), files.path(), big, a, b, doc}, false);
  EXPECT_FALSE(page->actions()._replyTo) << "taken at the hand-over";

  QDialog* notice = waitNotice();
  EXPECT_EQ(text(notice, "noticeTitle"), QStringLiteral("Too large to send"));
  EXPECT_EQ(text(notice, "noticeMessage"), QStringLiteral("Files can be at most 1 GB."));
  EXPECT_EQ(text(notice, "noticeDetail"), QStringLiteral("big.bin"));
  EXPECT_FALSE(page->findChild<QDialog*>(QString::fromLatin1(kSendFilesDialogName))) << "the dialog waits for the notice";
  notice->accept();

  QDialog* dialog = waitDialog();
  EXPECT_EQ(text(dialog, "sendFilesTitle"), QStringLiteral("Send 3 files?"));
  EXPECT_EQ(text(dialog, "sendFilesTo"), QStringLiteral("To ") + state->resolveWithHint(bob()));
  EXPECT_FALSE(dialog->findChild<QWidget*>(QStringLiteral("sendFilesViewOnce")));
  EXPECT_EQ(rows(dialog), (QStringList{QStringLiteral("a.png"), QStringLiteral("b.jpg"), QStringLiteral("doc.pdf")}));
  click(dialog, "sendFilesSend");

  ASSERT_TRUE(waitUntil([&] { return sentMedia().size() == 3; }));
  const auto sent = sentMedia();
  EXPECT_EQ(sent[0].mediaType(), QStringLiteral("IMAGE"));
  EXPECT_EQ(sent[1].mediaType(), QStringLiteral("IMAGE"));
  EXPECT_EQ(sent[2].mediaType(), QStringLiteral("DOCUMENT"));
  EXPECT_EQ(media(sent[0], "mimeType"), QStringLiteral("image/png"));
  EXPECT_EQ(media(sent[1], "mimeType"), QStringLiteral("image/jpeg"));
  EXPECT_EQ(media(sent[2], "mimeType"), QStringLiteral("application/pdf"));
  EXPECT_EQ(media(sent[2], "fileName"), QStringLiteral("doc.pdf"));
  ASSERT_TRUE(sent[0].albumId() && sent[1].albumId());
  // Only the part before '#' has to be equal for two pictures to share an album; their order is in
  // albumPos.
  EXPECT_EQ(sent[0].albumId()->section(QLatin1Char('#'), 0, 0), sent[1].albumId()->section(QLatin1Char('#'), 0, 0));
  EXPECT_EQ(sent[0].albumPos(), 0);
  EXPECT_EQ(sent[1].albumPos(), 1);
  EXPECT_FALSE(sent[2].albumId());
  // The reply goes on the first message of the batch only, so one quote does not appear three
  // times.
  EXPECT_EQ(sent[0].replyToId(), QStringLiteral("b1"));
  EXPECT_FALSE(sent[1].replyToId());
  EXPECT_EQ(media(sent[0], "sizeBytes"), QString::number(png().size())) << "the picture's bytes, unchanged";
}

// A picture over the memory bound is not read: it goes from its file, as a document.
TEST_F(SendFilesTest, APictureTooLargeToHoldInMemoryGoesAsADocumentFromItsFile) {
  // One byte over the memory bound but still within the send limit, as no notice comes before the
  // dialog.
  const QString huge = sparse(QStringLiteral("panorama.png"), kMaxPictureBytesInMemory + 1);
  const QString small = file(QStringLiteral("small.png"), png());
  page->actions().sendFiles({huge, small}, false);
  click(waitDialog(), "sendFilesSend");
  ASSERT_TRUE(waitUntil([&] { return sentMedia().size() == 2; }));
  const auto sent = sentMedia();
  EXPECT_EQ(sent[0].mediaType(), QStringLiteral("DOCUMENT"));
  EXPECT_EQ(media(sent[0], "fileName"), QStringLiteral("panorama.png"));
  // The kind and the MIME type are separate: the picture travels as a DOCUMENT and is still
  // declared as image/png.
  EXPECT_EQ(media(sent[0], "mimeType"), QStringLiteral("image/png"));
  EXPECT_EQ(media(sent[0], "sizeBytes"), QString::number(kMaxPictureBytesInMemory + 1));
  EXPECT_FALSE(state->pendingBytesFor(sent[0].id())) << "nothing of it was read into memory";
  EXPECT_EQ(sent[1].mediaType(), QStringLiteral("IMAGE"));
  EXPECT_TRUE(state->pendingBytesFor(sent[1].id()));
  EXPECT_FALSE(sent[1].albumId()) << "one picture makes no album";
}

TEST_F(SendFilesTest, AFileOfExactlyOneGibIsOfferedAndCancellingSendsNothing) {
  const QString exact = sparse(QStringLiteral("exact.bin"), kMaxSendBytes);
  page->actions().startReply(chat()[0]);
  page->composer()->viewOnceButton()->click();
  // As the composer hands attached files over: its view-once switch taken.
  page->composer()->onFiles({exact}, page->composer()->_takeViewOnce());
  QDialog* dialog = waitDialog();
  EXPECT_FALSE(currentNotice(page.get()));
  EXPECT_EQ(text(dialog, "sendFilesTitle"), QStringLiteral("Send file?"));
  EXPECT_TRUE(dialog->findChild<QWidget*>(QStringLiteral("sendFilesViewOnce")));
  EXPECT_EQ(rows(dialog), QStringList{QStringLiteral("exact.bin")});
  click(dialog, "sendFilesCancel");
  // Runs the event loop for a moment, so that a message sent by mistake has time to show up before
  // its absence is checked.
  QTest::qWait(50);
  EXPECT_TRUE(sentMedia().empty());
  EXPECT_FALSE(page->actions()._replyTo) << "the reply stays ended";
  EXPECT_FALSE(page->composer()->viewOnceArmed) << "the switch stays off";
}

TEST_F(SendFilesTest, MoreThanAHundredPhotosAndVideosRefuseTheWholeBatch) {
  // The text file does not count towards the limit: 102 files are picked, but the notice speaks of
  // 101. It is not offered on its own either, as the batch is refused as a whole.
  QStringList picked{file(QStringLiteral("readme.txt"), "words")};
  for (int i = 0; i < 101; ++i) picked << file(QStringLiteral("p%1.png").arg(i), png());
  page->actions().sendFiles(picked, false);
  QDialog* notice = waitNotice();
  EXPECT_EQ(text(notice, "noticeTitle"), QStringLiteral("Too many photos and videos"));
  EXPECT_EQ(text(notice, "noticeMessage"), QStringLiteral("You can send up to 100 photos and videos at a time."));
  EXPECT_EQ(text(notice, "noticeDetail"), QStringLiteral("You picked 101."));
  notice->accept();
  QTest::qWait(50);
  EXPECT_FALSE(page->findChild<QDialog*>(QString::fromLatin1(kSendFilesDialogName)));
  EXPECT_TRUE(sentMedia().empty());
}

TEST_F(SendFilesTest, ViewOnceGoesOnPicturesOnlyAndMakesNoAlbum) {
  // Without view-once the two pictures would form an album, as in the mixed batch above. The PDF
  // goes along as an ordinary document.
  page->actions().sendFiles({file(QStringLiteral("a.png"), png()), file(QStringLiteral("b.png"), png()),
                             file(QStringLiteral("c.pdf"), "%PDF")},
                            true);
  click(waitDialog(), "sendFilesSend");
  ASSERT_TRUE(waitUntil([&] { return sentMedia().size() == 3; }));
  const auto sent = sentMedia();
  EXPECT_TRUE(sent[0].viewOnce());
  EXPECT_TRUE(sent[1].viewOnce());
  EXPECT_FALSE(sent[2].viewOnce());
  for (const auto& m : sent) EXPECT_FALSE(m.albumId());
}

// Builds the drag events by hand and delivers them straight to the page, so no real drag from the
// desktop is needed.
class DropTest : public SendFilesTest {
 protected:
  // sendEvent() returns only after the event is handled, so the local mime data lives long enough
  // and isAccepted() holds the final answer. A leave event carries no data and keeps
  // `lastAccepted` as it was; a type other than leave or drop is sent as an enter.
  void drag(QEvent::Type type, const QStringList& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    data.setUrls(urls);
    const QPointF at(300, 300);
    if (type == QEvent::DragLeave) {
      QDragLeaveEvent leave;
      QApplication::sendEvent(page.get(), &leave);
    } else if (type == QEvent::Drop) {
      QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(page.get(), &drop);
      lastAccepted = drop.isAccepted();
    } else {
      QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(page.get(), &enter);
      lastAccepted = enter.isAccepted();
    }
  }
  // Null if the page has no drop zone, hence the assertion before its first use.
  FileDropZone* zone() { return page->findChild<FileDropZone*>(); }
  bool lastAccepted = false;
};

TEST_F(DropTest, DraggingShowsTheOverlayAndADropSendsNeverAsViewOnce) {
  ASSERT_TRUE(zone());
  const QString a = file(QStringLiteral("a.png"), png());
  drag(QEvent::DragEnter, {a});
  EXPECT_TRUE(lastAccepted);
  EXPECT_TRUE(zone()->isVisible());
  EXPECT_EQ(zone()->geometry(), page->rect());
  drag(QEvent::DragLeave, {});
  EXPECT_FALSE(zone()->isVisible());

  // Arms the switch before the drop, to show that a drop neither uses nor clears it, unlike files
  // handed over by the composer.
  page->composer()->viewOnceButton()->click();
  drag(QEvent::DragEnter, {a});
  drag(QEvent::Drop, {a, files.path()});
  EXPECT_FALSE(zone()->isVisible());
  QDialog* dialog = waitDialog();
  EXPECT_EQ(rows(dialog), QStringList{QStringLiteral("a.png")}) << "the folder is no file";
  EXPECT_FALSE(dialog->findChild<QWidget*>(QStringLiteral("sendFilesViewOnce")));
  click(dialog, "sendFilesSend");
  ASSERT_TRUE(waitUntil([&] { return sentMedia().size() == 1; }));
  EXPECT_FALSE(sentMedia()[0].viewOnce());
  EXPECT_TRUE(page->composer()->viewOnceArmed) << "a drop leaves the switch armed";
}

TEST_F(DropTest, ABlockedChatShowsNoOverlayAndTakesNoDrop) {
  state->blocked = {QStringLiteral("u-bob")};
  // The page has to hear of the block before the drag starts, or it would still answer for an open
  // chat.
  notifyNow(*state);
  const QString a = file(QStringLiteral("a.png"), png());
  drag(QEvent::DragEnter, {a});
  EXPECT_FALSE(lastAccepted);
  EXPECT_FALSE(zone()->isVisible());
  // A drop does not normally follow a refused enter. Sending one anyway shows that the drop
  // handler checks the block itself.
  drag(QEvent::Drop, {a});
  QTest::qWait(50);
  EXPECT_FALSE(page->findChild<QDialog*>(QString::fromLatin1(kSendFilesDialogName)));
  EXPECT_TRUE(sentMedia().empty());
}

}  // namespace
}  // namespace bw::test
