// The composer on its own, over a text controller, with what it hands over recorded: its keys,
// emoticons while typing and on send, the view-once switch, its button faces, and pasting files,
// text and pictures from the clipboard.
#include <sys/stat.h>

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/screens/chat/composer/composer.h"
#include "app/theme/theme_controller.h"
#include "app/utils/text_controller.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/notice_dialog.h"
#include "tests/support/qt_test.h"

namespace bw::test {
namespace {

// Runs one Composer in a bare window, without a page, state or engine behind it. The fixture fills
// its outgoing callbacks with recorders, so a test presses keys, clicks or pastes and then reads
// what was sent and how often cancel and typing were called. Text is shared through a
// TextController: what a test sets there appears in the input, and what is typed appears there.
// The paste tests add a temporary directory and a fixed clock, which make the names and ages of
// pasted pictures predictable. The view-once switch and the clipboard carry over between steps, so
// the order within a test matters.
struct Sent {
  QString text;
  bool viewOnce;
  bool operator==(const Sent&) const = default;
};

class ComposerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes a ThemeController only when the process has none; theme is the first member, so it
    // outlives the window and the composer.
    if (!ThemeController::instance()) theme = std::make_unique<ThemeController>();
    ThemeController::instance()->applyNow(ThemeMode::light);
    window = std::make_unique<QWidget>();
    window->resize(560, 300);
    // Owned by the window, so resetting the window in TearDown deletes it while the members its
    // callbacks write to still exist.
    composer = new Composer(&controller, window.get());
    composer->setGeometry(0, 100, 560, 200);
    composer->onSend = [this](QString text, bool viewOnce) { sent.push_back({text, viewOnce}); };
    composer->onSticker = [this](QString key) { stickers << key; };
    composer->onFiles = [this](QStringList f, bool viewOnce) {
      files.push_back(f);
      filesViewOnce.push_back(viewOnce);
    };
    composer->onCancelCompose = [this] { ++cancels; };
    composer->onTyping = [this] { ++typings; };
    composer->voiceAvailable = true;
    // The callbacks and voiceAvailable are assigned directly; refresh makes the buttons follow
    // them.
    composer->refresh();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    composer->input()->setFocus();
  }
  void TearDown() override {
    // The clipboard belongs to the application, so what one test leaves there could be pasted in
    // the next.
    QApplication::clipboard()->clear();
    window.reset();
  }
  QPlainTextEdit* input() { return composer->input(); }
  void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(input(), k, mods); }

  std::unique_ptr<ThemeController> theme;
  TextController controller;
  std::unique_ptr<QWidget> window;
  Composer* composer = nullptr;
  std::vector<Sent> sent;
  QStringList stickers;
  std::vector<QStringList> files;
  std::vector<bool> filesViewOnce;
  int cancels = 0;
  int typings = 0;
};

TEST_F(ComposerTest, TheKeyTable) {
  // One key press and what must follow. An empty sends list means nothing may be sent; cancels
  // counts the calls of onCancelCompose.
  struct Case {
    const char* name;
    QString text;
    bool panel;
    bool banner;
    bool editing;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    std::vector<Sent> sends;
    QString textAfter;
    int cancels;
    bool panelAfter;
  };
  QWidget banner;
  const std::vector<Case> cases = {
      {"Enter sends the trimmed text and empties the input", QStringLiteral("  hello\n "), false, false, false,
       Qt::Key_Return, Qt::NoModifier, {{QStringLiteral("hello"), false}}, QString(), 0, false},
      {"numpad Enter sends too", QStringLiteral("hi"), false, false, false, Qt::Key_Enter, Qt::KeypadModifier,
       {{QStringLiteral("hi"), false}}, QString(), 0, false},
      {"Enter on blanks and line breaks sends nothing and adds no line", QStringLiteral(" \n  "), false, false, false,
       Qt::Key_Return, Qt::NoModifier, {}, QStringLiteral(" \n  "), 0, false},
      {"Shift+Enter breaks the line", QStringLiteral("a"), false, false, false, Qt::Key_Return, Qt::ShiftModifier, {},
       QStringLiteral("a\n"), 0, false},
      {"emoticons left in the text are converted on send", QStringLiteral("ok :) see B)"), false, false, false,
       Qt::Key_Return, Qt::NoModifier, {{QStringLiteral("ok 🙂 see 😎"), false}}, QString(), 0, false},
      {"Escape with the panel open closes only the panel", QStringLiteral("x"), true, true, false, Qt::Key_Escape,
       Qt::NoModifier, {}, QStringLiteral("x"), 0, false},
      {"Escape with a banner leaves the reply or edit", QStringLiteral("x"), false, true, false, Qt::Key_Escape,
       Qt::NoModifier, {}, QStringLiteral("x"), 1, false},
      {"Escape with nothing to close is not taken", QStringLiteral("x"), false, false, false, Qt::Key_Escape,
       Qt::NoModifier, {}, QStringLiteral("x"), 0, false},
      {"Enter while editing saves without the view-once flag", QStringLiteral("fixed"), false, true, true,
       Qt::Key_Return, Qt::NoModifier, {{QStringLiteral("fixed"), false}}, QString(), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The composer is shared by the rows, so the records and modes are set anew for each.
    sent.clear();
    cancels = 0;
    composer->setEditing(c.editing);
    composer->setBanner(c.banner ? &banner : nullptr);
    composer->setPanelOpen(c.panel);
    controller.setText(c.text);
    key(c.key, c.mods);
    EXPECT_EQ(sent, c.sends);
    EXPECT_EQ(controller.text(), c.textAfter);
    EXPECT_EQ(cancels, c.cancels);
    EXPECT_EQ(composer->panelOpen(), c.panelAfter);
    EXPECT_TRUE(input()->hasFocus());
  }
  // The banner lives on the stack and ends before the composer does, so it is detached and the
  // composer is told to forget it.
  banner.setParent(nullptr);
  composer->setBanner(nullptr);
}

TEST_F(ComposerTest, TheInputGrowsToSixLinesAndThenScrolls) {
  // heights[0] is the empty single line, so heights[n - 1] belongs to n lines.
  std::vector<int> heights{input()->height()};
  for (int line = 2; line <= 8; ++line) {
    key(Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(input(), QStringLiteral("x"));
    heights.push_back(input()->height());
  }
  for (int i = 1; i < 6; ++i) EXPECT_GT(heights[i], heights[i - 1]) << "line " << i + 1;
  // Six lines are heights[5]; the seventh and eighth may add nothing, and the scroll bar takes
  // over.
  EXPECT_EQ(heights[6], heights[5]);
  EXPECT_EQ(heights[7], heights[5]);
  EXPECT_EQ(input()->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

TEST_F(ComposerTest, EmoticonsTurnIntoEmojiWhenClosedByASpaceWhileTyping) {
  // The first emoticon stands alone and turns when the space after it is typed. The second follows
  // the letter x, so it is left as text.
  QTest::keyClicks(input(), QStringLiteral("hi :) x:) "));
  EXPECT_EQ(controller.text(), QStringLiteral("hi 🙂 x:) "));
  EXPECT_EQ(input()->toPlainText(), controller.text());
  // Positions count UTF-16 units: the emoji has two, as many as ":)", so the text is 10 long
  // before and after the change.
  EXPECT_EQ(input()->textCursor().position(), controller.text().size()) << "caret after the typed space";
  key(Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(input(), QStringLiteral("<3"));
  // A line break closes an emoticon as a space does.
  key(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(controller.text(), QStringLiteral("hi 🙂 x:) \n❤️\n"));
}

TEST_F(ComposerTest, ViewOnceIsTakenByTextsGifsAndFilesButNotByEditsOrStickers) {
  bool gifViewOnce = false;
  composer->onGif = [&](GiphyGif, bool viewOnce) { gifViewOnce = viewOnce; };
  // onGif is set after SetUp, so the composer has to look at its actions again.
  composer->refresh();
  composer->viewOnceButton()->click();
  EXPECT_TRUE(composer->viewOnceArmed);
  EXPECT_EQ(input()->placeholderText(), QStringLiteral("View-once message"));
  EXPECT_EQ(composer->viewOnceButton()->toolTip(), QStringLiteral("View-once armed - the next message disappears after it's opened"));

  composer->chooseSticker(QStringLiteral("1f600"));
  EXPECT_TRUE(composer->viewOnceArmed) << "a sticker leaves it armed";
  composer->setEditing(true);
  controller.setText(QStringLiteral("edited"));
  // An edit is handed over without the flag, and the switch stays armed for the next new message.
  key(Qt::Key_Return);
  EXPECT_TRUE(composer->viewOnceArmed) << "an edit leaves it armed";
  composer->setEditing(false);
  controller.setText(QStringLiteral("secret"));
  key(Qt::Key_Return);
  EXPECT_EQ(sent.back(), (Sent{QStringLiteral("secret"), true}));
  EXPECT_FALSE(composer->viewOnceArmed);
  EXPECT_EQ(input()->placeholderText(), QStringLiteral("Message"));

  // The text used the switch up, so it is armed again for the GIF.
  composer->viewOnceButton()->click();
  composer->chooseGif(GiphyGif{});
  EXPECT_TRUE(gifViewOnce);
  EXPECT_FALSE(composer->viewOnceArmed);
  EXPECT_EQ(stickers, QStringList{QStringLiteral("1f600")});
}

TEST_F(ComposerTest, TheButtonFacesFollowTheTextTheEditAndTheVoiceAction) {
  using Face = SendButton::Face;
  SendButton* send = composer->sendButton();
  // An empty input with a voice action gives the microphone; one typed character is enough to turn
  // it into send.
  EXPECT_EQ(send->face(), Face::microphone);
  EXPECT_EQ(send->toolTip(), QStringLiteral("Record a voice message"));
  QTest::keyClicks(input(), QStringLiteral("a"));
  EXPECT_EQ(send->face(), Face::send);
  EXPECT_EQ(send->toolTip(), QStringLiteral("Send (Enter)"));
  EXPECT_TRUE(send->isEnabled());
  controller.clear();
  composer->voiceAvailable = false;
  composer->refresh();
  EXPECT_EQ(send->face(), Face::send);
  EXPECT_FALSE(send->isEnabled()) << "nothing to send and no voice action";

  // Edit mode goes before the other rules: the input is empty here, yet the face is save, and the
  // emoji, attach and view-once buttons are hidden.
  composer->setEditing(true);
  EXPECT_EQ(send->face(), Face::save);
  EXPECT_EQ(send->toolTip(), QStringLiteral("Save (Enter)"));
  EXPECT_FALSE(composer->emojiButton()->isVisibleTo(window.get()));
  EXPECT_FALSE(composer->attachButton()->isVisibleTo(window.get()));
  EXPECT_FALSE(composer->viewOnceButton()->isVisibleTo(window.get()));
  composer->setEditing(false);
  EXPECT_TRUE(composer->emojiButton()->isVisibleTo(window.get()));
  // Without a sticker action there is no emoji button, without a files action no attach button.
  composer->onSticker = {};
  composer->onFiles = {};
  composer->refresh();
  EXPECT_FALSE(composer->emojiButton()->isVisibleTo(window.get()));
  EXPECT_FALSE(composer->attachButton()->isVisibleTo(window.get()));

  // The hint takes the place of the input and is not shown beside it.
  composer->setDisabledHint(QStringLiteral("You can't send messages to this user."));
  EXPECT_TRUE(composer->hintLabel()->isVisibleTo(window.get()));
  EXPECT_FALSE(input()->isVisibleTo(window.get()));
}

TEST_F(ComposerTest, TypingIsAnnouncedForTextChangesOnlyAndNotWhileEditing) {
  QTest::keyClicks(input(), QStringLiteral("ab"));
  EXPECT_EQ(typings, 2);
  key(Qt::Key_Left);
  controller.setSelection(0, 1);
  EXPECT_EQ(typings, 2) << "caret moves are no typing";
  // The selection from 0 to 1 is the "a", so one Backspace is one text change and leaves "b".
  key(Qt::Key_Backspace);
  EXPECT_EQ(controller.text(), QStringLiteral("b"));
  EXPECT_EQ(typings, 3);
  controller.clear();
  EXPECT_EQ(typings, 3) << "emptying the input announces nothing";
  composer->setEditing(true);
  QTest::keyClicks(input(), QStringLiteral("c"));
  EXPECT_EQ(typings, 3);
}

class ComposerPasteTest : public ComposerTest {
 protected:
  void SetUp() override {
    // Set before the base builds the composer, so the paste folder lies in this test's own
    // directory; TearDown puts the old value back once the window is gone.
    oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp.path().toUtf8());
    ComposerTest::SetUp();
    // The fixed time decides both the new file's name and how old the earlier pictures are.
    composer->clock = [] { return QDateTime(QDate(2026, 3, 1), QTime(9, 5, 7)); };
  }
  void TearDown() override {
    ComposerTest::TearDown();
    qputenv("TMPDIR", oldTmp);
  }
  // A 4 by 3 PNG encoded in memory, so that what is written from it can be decoded again.
  static QByteArray pngBytes() {
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
  }
  void paste() { key(Qt::Key_V, Qt::ControlModifier); }
  // Has to be the name the composer uses under the temporary directory.
  QString folder() const { return QDir(tmp.path()).filePath(QStringLiteral("zq_paste")); }

  QTemporaryDir tmp;
  QByteArray oldTmp;
};

TEST_F(ComposerPasteTest, FilesGoToThePageTogetherAndWinOverText) {
  auto* data = new QMimeData;
  // Two local files and a web address: the address is left out and the two paths come in one call.
  data->setUrls({QUrl::fromLocalFile(QStringLiteral("/data/a.pdf")), QUrl::fromLocalFile(QStringLiteral("/data/b.png")),
                 QUrl(QStringLiteral("https://example.com/c"))});
  data->setText(QStringLiteral("ignored"));
  // The clipboard takes ownership of data, so it is not deleted here.
  QApplication::clipboard()->setMimeData(data);
  composer->viewOnceButton()->click();
  paste();
  // The files may come after the key press has returned, unlike pasted text, which the next test
  // checks at once.
  ASSERT_TRUE(waitUntil([&] { return !files.empty(); }));
  EXPECT_EQ(files[0], (QStringList{QStringLiteral("/data/a.pdf"), QStringLiteral("/data/b.png")}));
  EXPECT_TRUE(filesViewOnce[0]);
  EXPECT_TRUE(controller.text().isEmpty());
}

TEST_F(ComposerPasteTest, TextReplacesTheSelectionAndWinsOverAPicture) {
  controller.setText(QStringLiteral("one two three"));
  // Positions 4 to 7 are "two". With "2" in its place the caret stands at 4 + 1 = 5 and nothing is
  // selected.
  controller.setSelection(4, 7);
  composer->input()->setFocus();
  auto* data = new QMimeData;
  data->setText(QStringLiteral("2"));
  data->setImageData(QImage::fromData(pngBytes()));
  QApplication::clipboard()->setMimeData(data);
  paste();
  EXPECT_EQ(controller.text(), QStringLiteral("one 2 three"));
  EXPECT_EQ(controller.selectionStart(), 5);
  EXPECT_EQ(controller.selectionEnd(), 5);
  EXPECT_TRUE(files.empty());
  // No folder means the picture was not written on the side either.
  EXPECT_FALSE(QDir(folder()).exists());
}

TEST_F(ComposerPasteTest, APictureIsWrittenUnderOurNameIntoThePrivateFolderAndOldOnesGo) {
  ASSERT_TRUE(QDir().mkpath(folder()));
  QFile old(QDir(folder()).filePath(QStringLiteral("Pasted image 2026-02-27 08.00.00.png")));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  // With the clock at 1 March 09:05:07 the limit is 28 February 09:05:07. This file is one second
  // older and goes; the next is one second younger and stays. The modification time decides, and
  // it is set while the file is open, as setFileTime needs.
  ASSERT_TRUE(old.setFileTime(QDateTime(QDate(2026, 2, 28), QTime(9, 5, 6)), QFileDevice::FileModificationTime));
  old.close();
  QFile recent(QDir(folder()).filePath(QStringLiteral("recent.png")));
  ASSERT_TRUE(recent.open(QIODevice::WriteOnly));
  ASSERT_TRUE(recent.setFileTime(QDateTime(QDate(2026, 2, 28), QTime(9, 5, 8)), QFileDevice::FileModificationTime));
  recent.close();
  ::chmod(QFile::encodeName(folder()).constData(), 0755);

  auto* data = new QMimeData;
  data->setData(QStringLiteral("image/png"), pngBytes());
  QApplication::clipboard()->setMimeData(data);
  composer->viewOnceButton()->click();
  paste();
  ASSERT_TRUE(waitUntil([&] { return !files.empty(); }));
  const QString expected = QDir(folder()).filePath(QStringLiteral("Pasted image 2026-03-01 09.05.07.png"));
  EXPECT_EQ(files[0], QStringList{expected});
  EXPECT_TRUE(filesViewOnce[0]);
  EXPECT_FALSE(QImage(expected).isNull());
  EXPECT_FALSE(old.exists()) << "more than 24 hours old";
  EXPECT_TRUE(recent.exists());
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &st), 0);
  // The folder was there with 0755; a paste narrows it to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Two more pastes in the same second: each its own file.
  files.clear();
  for (int i = 0; i < 2; ++i) {
    auto* again = new QMimeData;
    again->setData(QStringLiteral("image/png"), pngBytes());
    QApplication::clipboard()->setMimeData(again);
    paste();
    // The clock stands still, so both names get the same time and a number, starting at 2. Waiting
    // for each paste keeps the order of the numbers certain.
    ASSERT_TRUE(waitUntil([&] { return int(files.size()) == i + 1; }));
  }
  EXPECT_EQ(files[0], QStringList{QDir(folder()).filePath(QStringLiteral("Pasted image 2026-03-01 09.05.07 (2).png"))});
  EXPECT_EQ(files[1], QStringList{QDir(folder()).filePath(QStringLiteral("Pasted image 2026-03-01 09.05.07 (3).png"))});
  EXPECT_FALSE(QImage(expected).isNull()) << "the first is still there";

  // Bytes that are no picture are dropped without a word.
  files.clear();
  auto* junk = new QMimeData;
  junk->setData(QStringLiteral("image/png"), QByteArray("not a picture"));
  QApplication::clipboard()->setMimeData(junk);
  paste();
  // Nothing is expected to happen, so there is no result to wait for, just a short time in which
  // one could appear.
  QTest::qWait(100);
  EXPECT_TRUE(files.empty());
  EXPECT_FALSE(currentNotice(window.get()));
}

TEST_F(ComposerPasteTest, APasteFolderThatIsALinkIsRefusedWithTheNotice) {
  QTemporaryDir elsewhere;
  // The link leads to an existing directory, so a check that merely asks whether the folder exists
  // would accept it.
  ASSERT_TRUE(QFile::link(elsewhere.path(), folder()));
  auto* data = new QMimeData;
  data->setData(QStringLiteral("image/png"), pngBytes());
  QApplication::clipboard()->setMimeData(data);
  paste();
  QDialog* notice = nullptr;
  // The refusal shows as a notice on the window, unlike bytes that are no picture, which bring
  // none.
  ASSERT_TRUE(waitUntil([&] { return (notice = currentNotice(window.get())) != nullptr; }));
  EXPECT_EQ(notice->findChild<QLabel*>(QStringLiteral("noticeTitle"))->text(), QStringLiteral("Couldn't paste"));
  EXPECT_TRUE(files.empty());
  EXPECT_TRUE(QDir(elsewhere.path()).isEmpty()) << "nothing written through the link";
  notice->accept();
}

}  // namespace
}  // namespace bw::test
