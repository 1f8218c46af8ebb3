/*
 * Checks that text with emoji is laid out and painted from pictures held in a shared pixmap cache.
 * The views get their text or spans, ask the cache for a picture by key and size when they paint,
 * and fall back to text when there is none. The cache counts its renders, and the tests use this
 * count to tell a reused picture from a newly drawn one. A view needs its cache, text and size set
 * before it is grabbed.
 */
#include "app/widgets/twemoji_text_view.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "app/data/stickers.h"
#include "app/utils/text_formatting.h"
#include "app/widgets/big_emoji_view.h"
#include "app/utils/twemoji_text.h"
#include "app/widgets/emoji_pixmap_cache.h"

namespace bw {
namespace {

// Builds a string from code points, so that joiners and variation selectors, which are invisible
// in source, can be written as numbers. Code points above U+FFFF become two QChars each.
QString cps(std::initializer_list<char32_t> list) { return QString::fromUcs4(list.begin(), qsizetype(list.size())); }

class TwemojiTextView : public ::testing::Test {
 protected:
  // A new cache for every test, so the render counts start at zero.
  void SetUp() override { cache.setDataDir(QStringLiteral(BW_DATA_DIR)); }
  EmojiPixmapCache cache;
};

// The share of pixels of an image that are near the colour, for "is the emoji drawn at all".
double shareNear(const QImage& image, QRgb colour) {
  // A pixel counts when red, green and blue each differ by less than 40, which lets smoothed edges
  // pass. The result is a share from 0 to 1, so the image must have at least one pixel.
  int hits = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      hits += std::abs(qRed(p) - qRed(colour)) < 40 && std::abs(qGreen(p) - qGreen(colour)) < 40 &&
              std::abs(qBlue(p) - qBlue(colour)) < 40;
    }
  }
  return double(hits) / (image.width() * image.height());
}

TEST_F(TwemojiTextView, DrawsEachImageOncePerSize) {
  TwemojiText view;
  view.setPixmapCache(&cache);
  QString text;
  // Twenty copies of one emoji at one size must cost a single render.
  for (int i = 0; i < 20; ++i) text += cps({0x1F600}) + u" a "_qs;
  view.setText(text);
  view.resize(300, view.heightForWidth(300));
  const QImage first = view.grab().toImage();
  EXPECT_EQ(cache.renders(), 1);
  view.grab();
  EXPECT_EQ(cache.renders(), 1);
  // Twemoji's grinning face is a yellow disc.
  EXPECT_GT(shareNear(first, qRgb(0xFF, 0xCC, 0x4D)), 0.05);
  TextStyle big;
  // Size is part of what the cache looks up, so the same emoji at 32 needs a second render.
  big.fontSize = 32;
  view.setStyle(big);
  view.grab();
  EXPECT_EQ(cache.renders(), 2);
}

// Every entry of the catalogue has its picture in the data folder, and it draws something.
TEST_F(TwemojiTextView, EveryCatalogueEntryHasAPicture) {
  // Collects the failing keys instead of stopping at the first, so one run names them all.
  QStringList blank;
  for (auto it = twemojiStickersByKey().begin(); it != twemojiStickersByKey().end(); ++it) {
    const QString& key = it.key();
    const QPixmap pixmap = cache.pixmap(key, 12, 1);
    // The conversion gives each pixel an alpha value to test. A missing picture becomes an image
    // of height 0, the loops do not run, and the key counts as blank.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    bool drawn = false;
    for (int y = 0; y < image.height() && !drawn; ++y) {
      for (int x = 0; x < image.width() && !drawn; ++x) drawn = qAlpha(image.pixel(x, y)) > 0;
    }
    if (!QFile::exists(QStringLiteral(BW_DATA_DIR "/assets/stickers/twemoji/") + key + QStringLiteral(".svg")) || !drawn) {
      blank << key;
    }
  }
  // Guards against a catalogue that failed to load: with no entries the loop would find nothing
  // blank and the test would pass.
  EXPECT_GT(twemojiStickersByKey().size(), 3900);
  EXPECT_TRUE(blank.isEmpty()) << blank.size() << " without a picture: " << blank.join(u' ').toStdString();
}

TEST_F(TwemojiTextView, MissingImageAndPlainTextAreShownAsText) {
  // A data folder without the picture of "distorted face"; markup-looking text stays literal.
  QTemporaryDir empty;
  // A separate cache pointed at an empty folder, since the fixture's own cache would find the
  // pictures.
  EmojiPixmapCache without;
  without.setDataDir(empty.path());
  TwemojiText view;
  view.setPixmapCache(&without);
  view.setText(u"<b>x</b> "_qs + cps({0x1FAEA}));
  view.resize(300, 40);
  view.grab();
  // The cache reports a missing picture as a null pixmap, which is what the view has to cope with
  // when it paints.
  EXPECT_EQ(without.pixmap(u"1faea"_qs, 17.5, 1).isNull(), true);
  EXPECT_TRUE(view.document().toPlainText().startsWith(u"<b>x</b> "));
}

TEST_F(TwemojiTextView, LimitsLinesAndReportsLinkClicks) {
  TwemojiText view;
  view.setPixmapCache(&cache);
  view.setText(u"one\ntwo\nthree\nfour"_qs);
  const int four = view.heightForWidth(200);
  view.setMaxLines(2);
  const int two = view.heightForWidth(200);
  EXPECT_GT(two, 0);
  // Two of four equal lines come to about half the height; three quarters leaves room for margins.
  // A height of 80 for four lines would allow up to 59 for two.
  EXPECT_LT(two, four * 3 / 4);

  InlineSpan link;
  link.text = u"example "_qs + cps({0x1F600});
  link.link = u"https://example.org"_qs;
  // Lifts the limit of two lines again before the view is reused for the link.
  view.setMaxLines(std::nullopt);
  view.setSpans({link});
  view.resize(300, view.heightForWidth(300));
  view.show();
  QSignalSpy clicked(&view, &TwemojiText::linkActivated);
  // Five pixels in and half way down lands on the first word of the single line, which is inside
  // the link.
  QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(5, view.height() / 2));
  ASSERT_EQ(clicked.size(), 1);
  EXPECT_EQ(clicked[0][0].toString(), link.link);
}

TEST_F(TwemojiTextView, BigEmojiDropWhiteSpaceAndShrinkWithTheCount) {
  BigEmojiView view;
  view.setPixmapCache(&cache);
  const QString g = cps({0x1F600});
  view.setText(u" "_qs + g + u" "_qs);
  // The three hints fit squares of 76, 64 and 54 pixels in a row, with 18 added to the height: 2 ×
  // 64 is 128 wide and 64 + 18 is 82 high. Spaces and the line break add nothing.
  EXPECT_EQ(view.sizeHint(), QSize(76, 94));
  view.setText(g + u"\n"_qs + g);
  EXPECT_EQ(view.sizeHint(), QSize(128, 82));
  view.setText(g + g + g);
  EXPECT_EQ(view.sizeHint(), QSize(162, 72));
  view.resize(view.sizeHint());
  view.grab();
  // Asking for the size renders nothing, so the earlier texts left no trace and three equal emoji
  // share one picture.
  EXPECT_EQ(cache.renders(), 1);
}

// Not a check: the picture for docs/screenshots when BW_SCREENSHOT_DIR is set.
TEST_F(TwemojiTextView, Screenshot) {
  const QByteArray dir = qgetenv("BW_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP();
  QWidget page;
  page.setStyleSheet(QStringLiteral("background: white"));
  auto* layout = new QVBoxLayout(&page);
  const QString texts[] = {
      u"*Bold* with "_qs + cps({0x1F44D, 0x1F3FD}) + u", _italic_ "_qs + cps({0x2764, 0xFE0F, 0x200D, 0x1F525}) +
          u" and ~struck~ text"_qs,
      u"Flags "_qs + cps({0x1F1F7, 0x1F1F8}) + cps({0x1F3F3, 0xFE0F, 0x200D, 0x1F308}) + u", keycap "_qs +
          cps({0x31, 0xFE0F, 0x20E3}) + u", family "_qs + cps({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}),
      u"*"_qs + cps({0x1F600}) + u" in bold* and plain "_qs + cps({0x1F600}),
  };
  TextStyle base;
  base.fontSize = 16;
  for (const QString& t : texts) {
    auto* view = new TwemojiText(&page);
    view->setPixmapCache(&cache);
    // The star, underscore and tilde marks are turned into styled spans here; setText would show
    // them as typed.
    view->setSpans(formattedTwemojiSpans(t, base));
    layout->addWidget(view);
  }
  auto* big = new BigEmojiView(&page);
  big->setPixmapCache(&cache);
  // The spaces between the three emoji are dropped by the view, as the test above shows.
  big->setText(cps({0x1F602, ' ', 0x1F389, ' ', 0x1F431}));
  layout->addWidget(big);
  page.resize(460, 230);
  page.show();
  // Lets the layout place the views before the page is grabbed.
  QCoreApplication::processEvents();
  ASSERT_TRUE(page.grab().save(QString::fromUtf8(dir) + u"/twemoji_text.png"_qs));
}

}  // namespace
}  // namespace bw
