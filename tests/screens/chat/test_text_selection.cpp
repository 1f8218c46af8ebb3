// Text in bubbles can be selected with the mouse and copied with Ctrl+C: a drag selects a
// stretch, a double click a word, and a click that selects nothing stays a click.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include "tests/screens/chat/chat_page_fixture.h"

namespace bw::test {
namespace {

using F = RerazuRoziviv::Fields;

class TextSelectionTest : public ChatPageTest {
 protected:
  ChatTimelineView* openWith(const QString& text) {
    setHistory({msg("t1", "u-bob", "2026-03-01T09:00:00Z", F{.text = text}),
                msg("t2", "u-me", "2026-03-01T09:01:00Z", F{.text = QStringLiteral("another line")})});
    open();
    ChatTimelineView* list = page->list();
    EXPECT_TRUE(waitUntil([&] { return list->visibleRect(QStringLiteral("t1")).has_value(); }));
    return list;
  }
  // Where the cursor position `at` of a message's text stands, in the list's viewport.
  static QPoint textPoint(ChatTimelineView* list, const QString& key, int at) {
    const BubbleLayout* layout = list->layoutOf(key);
    if (!layout || !layout->text) return {};
    QTextCursor cursor(layout->text.get());
    cursor.setPosition(at);
    const QTextBlock block = cursor.block();
    const QTextLayout* lines = block.layout();
    const int inBlock = at - block.position();
    const QTextLine line = lines->lineForTextPosition(inBlock);
    const QPointF inDoc(lines->position().x() + line.cursorToX(inBlock) + 0.5,
                        lines->position().y() + line.y() + line.height() / 2);
    const auto point = list->viewportPoint(key, layout->contentRect.topLeft() + layout->textRect.topLeft() + inDoc);
    return point ? point->toPoint() : QPoint();
  }
  static void drag(ChatTimelineView* list, QPoint from, QPoint to) {
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, from);
    for (const QPoint at : {(from + to) / 2, to}) {
      QMouseEvent move(QEvent::MouseMove, QPointF(at), list->viewport()->mapToGlobal(QPointF(at)), Qt::NoButton,
                       Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(list->viewport(), &move);
    }
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, to);
  }
  static void copy(ChatTimelineView* list) { QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier); }
};

TEST_F(TextSelectionTest, ADragAcrossTheTextAndCtrlCCopyExactlyThatStretch) {
  ChatTimelineView* list = openWith(QStringLiteral("hello brave new world"));
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  drag(list, textPoint(list, QStringLiteral("t1"), 6), textPoint(list, QStringLiteral("t1"), 11));
  EXPECT_EQ(list->selectedText(), QStringLiteral("brave"));
  copy(list);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("brave"));

  // The stretch is painted in the theme's selection colour.
  const QColor highlight = QGuiApplication::palette().color(QPalette::Highlight);
  const QImage shown = list->viewport()->grab().toImage();
  int marked = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) marked += shown.pixelColor(x, y) == highlight;
  }
  EXPECT_GT(marked, 50) << "the selected run is drawn";
  // A picture of the page with the selected run, written when BW_SCREENSHOT_DIR names a folder.
  const QString out = qEnvironmentVariable("BW_SCREENSHOT_DIR");
  if (!out.isEmpty()) page->grab().toImage().save(QDir(out).filePath(QStringLiteral("chat_text_selection_light.png")));

  // Backwards, and past the text's end: to the last character.
  const std::optional<QRectF> row = list->visibleRect(QStringLiteral("t1"));
  ASSERT_TRUE(row);
  drag(list, textPoint(list, QStringLiteral("t1"), 16), QPoint(int(row->left()) + 700, int(row->bottom()) + 200));
  EXPECT_EQ(list->selectedText(), QStringLiteral("world"));

  // A plain click clears it and copies nothing.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, textPoint(list, QStringLiteral("t1"), 2));
  EXPECT_FALSE(list->textSelection());
  copy(list);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("brave"));
}

TEST_F(TextSelectionTest, ADoubleClickSelectsAWordAndEmojiAreCopiedAsEmoji) {
  const QString text = QStringLiteral("hi \U0001F642 there");
  ChatTimelineView* list = openWith(text);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, textPoint(list, QStringLiteral("t1"), 7));
  EXPECT_EQ(list->selectedText(), QStringLiteral("there"));
  // The emoji is one image in the bubble and itself in the copy.
  const int end = list->layoutOf(QStringLiteral("t1"))->text->characterCount() - 1;
  drag(list, textPoint(list, QStringLiteral("t1"), 0), textPoint(list, QStringLiteral("t1"), end));
  copy(list);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
}

TEST_F(TextSelectionTest, ARightClickOnSelectedTextStillOpensTheMessageMenu) {
  ChatTimelineView* list = openWith(QStringLiteral("hello brave new world"));
  drag(list, textPoint(list, QStringLiteral("t1"), 0), textPoint(list, QStringLiteral("t1"), 5));
  QTest::mousePress(list->viewport(), Qt::RightButton, {}, textPoint(list, QStringLiteral("t1"), 2));
  QMenu* menu = nullptr;
  EXPECT_TRUE(waitUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == u"messageMenu" && w->isVisible()) menu = qobject_cast<QMenu*>(w);
    }
    return menu != nullptr;
  }));
  if (menu) menu->close();
}

}  // namespace
}  // namespace bw::test
