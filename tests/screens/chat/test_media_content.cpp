// Pictures, videos, documents and stickers in their bubbles, and the sending card, on a chat page
// whose media loads the test answers.
#include <QImageReader>
#include <QLabel>
#include <QTest>

#include "app/l10n/tr.h"
#include "app/screens/chat/bubbles/media_actions.h"
#include "app/utils/media_dimensions.h"
#include "tests/screens/chat/media_fixture.h"

namespace bw::test {
namespace {

using F = RerazuRoziviv::Fields;
using Outcome = ScriptedLoads::Outcome;

// The load has no scripted answer at first, so the request stays open and the waiting state can be
// examined before loads.answer ends it.
TEST_F(MediaPageTest, APictureWaitsShowsItsProgressThenIsDrawnAtItsOwnSize) {
  const QString url = QStringLiteral("http://127.0.0.1:9/media/p1");
  setHistory({picture(QStringLiteral("p1"), QStringLiteral("u-bob"), url)});
  open({760, 720});
  // Never seen: a 260 x 260 box with a 40 px ring while the bytes load.
  ASSERT_TRUE(waitUntil([&] { return loads.asked[url] == 1; }));
  const BubbleLayout* waiting = layoutOf(QStringLiteral("p1"));
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->content, BubbleLayout::Content::media);
  EXPECT_EQ(waiting->contentRect.size(), QSizeF(260, 260));
  EXPECT_FALSE((DownloadRing{url, Qt::black, 40}.label()));
  // The label cuts the fraction down to a whole percent: 0.379 gives "37%", where rounding would
  // give 38. The sending card rounds instead, so the two must not share one formula.
  MediaStore::progress().set(url, 0.379);
  EXPECT_EQ((DownloadRing{url, Qt::black, 40}.label()), QStringLiteral("37%"));
  // Progress is shared state keyed by the URL and read by each ring made for it. Setting nullopt
  // takes the value away again.
  MediaStore::progress().set(url, std::nullopt);

  // The bytes arrive: the row takes the picture's size (400 x 300 -> 300 x 225) and draws it.
  const QColor red(200, 30, 40);
  // The width is brought to 300, a factor of 300 / 400 = 0.75, and 300 x 0.75 gives the height of
  // 225.
  loads.answer(url, {Outcome::bytes, pngOf(400, 300, red)});
  // The layout is looked up anew on each try. The pointer taken while waiting belongs to the
  // layout from before the bytes came.
  ASSERT_TRUE(waitUntil([&] { return layoutOf(QStringLiteral("p1"))->contentRect.size() == QSizeF(300, 225); }));
  // The box holds 300 x 225 = 67500 pixels, and more than 80% of them, 54000, must be near the
  // red. The rest is allowance for pixels that differ from the flat colour.
  ASSERT_TRUE(waitUntil([&] { return pixelsNear(list().viewport()->grab().toImage(), red) > 300 * 225 * 0.8; }))
      << "the decoded picture covers its box";
  EXPECT_EQ(loads.asked[url], 1) << "one load for every draw";
  // Seen before and loading again (the cache let it go): it waits in its final size.
  MediaStore::clearAll();
  // The remembered size outlives the cleared store. The content is built here from the URL alone,
  // without a row, so the size can come neither from a layout nor from the bytes.
  EXPECT_EQ((ImageContent{picture(QStringLiteral("p1"), QStringLiteral("u-bob"), url).media(), false, "p1"}.size()),
            QSizeF(300, 225));
}

TEST_F(MediaPageTest, APictureWhoseLoadEndsAtOnceIsMeasuredAndPaintedWhileItsRowIsLaidAgain) {
  // A load that answers at once re-lays the row inside its own layout, and again inside a paint
  // once the media cache has let the bytes go: the row's layout stays whole through both.
  const QString url = QStringLiteral("http://127.0.0.1:9/media/at-once");
  const QColor green(30, 160, 60);
  // The answer has to stand before the page opens. Set later, the first request would stay pending
  // and the row would not be laid out again from inside its own layout.
  loads.answers[url] = {Outcome::bytes, pngOf(400, 300, green)};
  setHistory({picture(QStringLiteral("p1"), QStringLiteral("u-bob"), url)});
  open({760, 720});
  ASSERT_TRUE(waitUntil([&] { return loads.asked[url] == 1; }));
  ASSERT_TRUE(list().layoutOf(QStringLiteral("p1")));
  EXPECT_EQ(list().layoutOf(QStringLiteral("p1"))->contentRect.size(), QSizeF(300, 225));
  ASSERT_TRUE(waitUntil([&] { return pixelsNear(list().viewport()->grab().toImage(), green) > 300 * 225 * 0.8; }));
  // With the bytes gone the next paint finds nothing to draw and has to start a load, which the
  // standing answer ends inside that same paint.
  MediaStore::clearAll();
  // repaint() paints before it returns, unlike update(), which only schedules it. That is why the
  // count can be checked on the next line without waiting.
  list().viewport()->repaint();
  EXPECT_EQ(loads.asked[url], 2) << "the paint asked again";
  // The row is laid out again on the next paint.
  ASSERT_TRUE(waitUntil([&] { return list().layoutOf(QStringLiteral("p1")) != nullptr; }));
  EXPECT_EQ(list().layoutOf(QStringLiteral("p1"))->contentRect.size(), QSizeF(300, 225));
}

// Two rows share the gone URL, one own and one from Bob, so the count of requests also shows that
// one load serves both. The third row fails in a way that can be retried.
TEST_F(MediaPageTest, GoneAndFailedPicturesShowTheirNoticesAndOnlyTheFailedOneRetries) {
  const QString gone = QStringLiteral("http://127.0.0.1:9/media/gone");
  const QString broken = QStringLiteral("http://127.0.0.1:9/media/broken");
  loads.answers[gone] = {Outcome::gone, {}};
  loads.answers[broken] = {Outcome::fail, {}};
  setHistory({picture(QStringLiteral("g1"), QStringLiteral("u-me"), gone), picture(QStringLiteral("g2"), QStringLiteral("u-bob"), gone),
              picture(QStringLiteral("f1"), QStringLiteral("u-bob"), broken)});
  open({760, 900});
  // A map holding just mediaUrl is enough to find the load's state, so the test needs no access to
  // the row's own media map.
  ASSERT_TRUE(waitUntil([&] { return MediaViews::instance().pictureLoad(Json{{"mediaUrl", broken.toStdString()}}) == MediaViews::Load::failed; }));
  ASSERT_TRUE(waitUntil([&] { return layoutOf(QStringLiteral("g2"))->contentRect.size() == QSizeF(260, 180); }));
  // The flag tells own pictures from received ones: true gives the short text, false adds the
  // advice to ask the sender.
  EXPECT_EQ((MediaGoneNotice{Qt::black, true}.text()), QStringLiteral("No longer available"));
  EXPECT_EQ((MediaGoneNotice{Qt::black, false}.text()), QStringLiteral("No longer available - ask the sender to send it again"));
  EXPECT_EQ(layoutOf(QStringLiteral("g1"))->contentRect.size(), QSizeF(260, 180));
  // The layout is copied because the row is laid out again after the retry, while the click below
  // still needs the geometry from before it.
  const BubbleLayout failed = *layoutOf(QStringLiteral("f1"));
  // A failed picture keeps the 260 x 260 box of a waiting one, while a gone one shrinks to 260 x
  // 180. The retry therefore does not move the rows around it.
  EXPECT_EQ(failed.contentRect.size(), QSizeF(260, 260));

  // A click on the gone box does nothing; on the retry box it loads again, and the box stays
  // in place until the new request ends.
  const MessageBubble* goneBubble = bubbleOf(QStringLiteral("g2"));
  const BubbleLayout goneLayout = *layoutOf(QStringLiteral("g2"));
  EXPECT_FALSE(clickBubble(*goneBubble, goneLayout, goneLayout.contentRect.center(), Qt::LeftButton, {}));
  // Without its scripted failure the retry stays open until it is answered by hand, which leaves
  // time to check the box in between.
  loads.answers.erase(broken);
  const MessageBubble* failedBubble = bubbleOf(QStringLiteral("f1"));
  EXPECT_TRUE(clickBubble(*failedBubble, failed, failed.contentRect.center(), Qt::LeftButton, {}));
  // One request came from opening the page and one from the click. The click starts its load
  // before returning, so no wait is needed.
  EXPECT_EQ(loads.asked[broken], 2);
  EXPECT_EQ(layoutOf(QStringLiteral("f1"))->contentRect.size(), QSizeF(260, 260)) << "the retry box stays meanwhile";
  EXPECT_EQ(loads.asked[gone], 1) << "a gone picture is never asked again";
  // At the greatest height of 360 a 100 x 1000 picture would be 36 px wide, so the expected 110
  // comes from a least width and not from the picture's proportions.
  loads.answer(broken, {Outcome::bytes, pngOf(100, 1000, Qt::blue)});
  ASSERT_TRUE(waitUntil([&] { return layoutOf(QStringLiteral("f1"))->contentRect.size() == QSizeF(110, 360); }));
}

TEST_F(MediaPageTest, VideoDocumentAndStickerViews) {
  // A 64 x 32 thumbnail: the tile is drawn 300 x 150, with the duration chip.
  const QString thumb = QString::fromLatin1(pngOf(64, 32, Qt::green).toBase64());
  const Json video = {{"mediaUrl", "/media/v"}, {"thumbnail", thumb.toStdString()}, {"durationMs", 65000}};
  EXPECT_EQ(VideoContent{video}.size(), QSizeF(300, 150));
  // A thumbnail that cannot be decoded is treated like a missing one: both give the 260 x 200
  // tile.
  EXPECT_EQ((VideoContent{Json{{"mediaUrl", "/media/v"}, {"thumbnail", "not base64 at all!"}}}.size()), QSizeF(260, 200));
  EXPECT_EQ(VideoContent{std::nullopt}.size(), QSizeF(260, 200));

  // An empty media stands for a message without a media map, which differs from a map that lacks
  // the file's name or size.
  struct DocCase {
    MediaMap media;
    const char* name;
    const char* second;
  };
  // Sizes count in steps of 1024: 2516582 / 1048576 is 2.4, shown as "2.4 MB". A null size behaves
  // like an absent one and leaves its part out, separator included.
  for (const DocCase& c : std::vector<DocCase>{
           {Json{{"mediaUrl", "/d"}, {"fileName", "report.pdf"}, {"sizeBytes", 2516582}}, "report.pdf", "2.4 MB · Click to open"},
           {Json{{"mediaUrl", "/d"}}, "Document", "Click to open"},
           {Json{{"mediaUrl", "/d"}, {"sizeBytes", nullptr}}, "Document", "Click to open"},
           {std::nullopt, "Document", "Not available on this computer"},
       }) {
    const DocumentContent view{c.media, false};
    EXPECT_EQ(view.name().toStdString(), c.name);
    EXPECT_EQ(view.secondLine().toStdString(), c.second);
  }
  // The locale applies to the whole process, not to one view, so it has to be set back to English
  // before the English texts of later checks are compared.
  applyAppLocale({QStringLiteral("sr"), QStringLiteral("Cyrl")});
  EXPECT_EQ((DocumentContent{Json{{"mediaUrl", "/d"}}, false}.secondLine()), QStringLiteral("Кликни да отвориш"));
  applyAppLocale({QStringLiteral("en"), QString()});

  // In the page: the document row is clickable only with a media map; a sticker stands in a
  // 132 px box without a bubble, known or not.
  setHistory({msg("d1", "u-bob", "2026-03-02T10:00:00Z", F{.mediaType = QStringLiteral("DOCUMENT")}),
              msg("d2", "u-bob", "2026-03-02T10:01:00Z",
                  F{.mediaType = QStringLiteral("DOCUMENT"), .media = Json{{"mediaUrl", "/media/d2"}, {"fileName", "a.pdf"}}}),
              msg("s1", "u-bob", "2026-03-02T10:02:00Z", F{.mediaType = QStringLiteral("STICKER"), .sticker = QStringLiteral("no-such-key")}),
              msg("v1", "u-bob", "2026-03-02T10:03:00Z", F{.mediaType = QStringLiteral("VIDEO"), .media = video})});
  // The history is set before the page opens, so the four rows are there when the layouts are read
  // without waiting.
  open({760, 900});
  const BubbleLayout noMap = *layoutOf(QStringLiteral("d1"));
  EXPECT_FALSE(contentTakesClick(*bubbleOf(QStringLiteral("d1")), noMap, noMap.contentRect.center()));
  const BubbleLayout withMap = *layoutOf(QStringLiteral("d2"));
  EXPECT_TRUE(contentTakesClick(*bubbleOf(QStringLiteral("d2")), withMap, withMap.contentRect.center()));
  const BubbleLayout sticker = *layoutOf(QStringLiteral("s1"));
  EXPECT_EQ(sticker.content, BubbleLayout::Content::sticker);
  EXPECT_EQ(sticker.contentRect.size(), QSizeF(132, 132));
  EXPECT_FALSE(sticker.framed);
  EXPECT_EQ(layoutOf(QStringLiteral("v1"))->contentRect.size(), QSizeF(300, 150));
}

// Each case builds a bubble and asks sendingCardOf for its card, without a page. A photo's bytes
// or a video's thumbnail lead to a preview; everything else becomes a file row with a name and a
// status line.
TEST(SendingCard, FormsAndStatusLines) {
  using Form = SendingCard::Form;
  const QByteArray photo = pngOf(400, 300, Qt::red);
  const QString thumb = QString::fromLatin1(pngOf(64, 32, Qt::green).toBase64());
  struct Case {
    const char* what;
    QString type;
    Json media;
    std::optional<double> progress;
    bool pending;
    std::optional<QByteArray> bytes;
    Form form;
    QSizeF size;  // preview only
    const char* name;
    const char* status;
    const char* percent;  // "" for none
  };
  // No progress and a progress of 0 differ: the first shows no percent, the second "0%". Percents
  // round, so 0.375 gives 37.5 and then "38%". Sizes round as well: 1536 bytes are 1.5 KB, shown
  // as "2 KB".
  for (const Case& c : std::vector<Case>{
           {"photo, before progress", "IMAGE", Json::object(), std::nullopt, true, photo, Form::preview, {300, 225}, "", "", ""},
           {"photo at exactly 0", "IMAGE", Json::object(), 0.0, true, photo, Form::preview, {300, 225}, "", "", "0%"},
           {"photo, halves away from zero", "IMAGE", Json::object(), 0.375, true, photo, Form::preview, {300, 225}, "", "", "38%"},
           {"photo, no header", "IMAGE", Json::object(), std::nullopt, true, QByteArray("xx"), Form::preview, {260, 260}, "", "", ""},
           {"photo without its bytes", "IMAGE", Json::object(), std::nullopt, true, std::nullopt, Form::fileRow, {}, "Photo", "Sending…", ""},
           {"video with a thumbnail", "VIDEO", Json{{"thumbnail", thumb.toStdString()}}, std::nullopt, true, std::nullopt, Form::preview,
            {300, 150}, "", "", ""},
           {"video without", "VIDEO", Json::object(), std::nullopt, true, std::nullopt, Form::fileRow, {}, "Video", "Sending…", ""},
           {"named video", "VIDEO", Json{{"fileName", "trip.mp4"}}, std::nullopt, true, std::nullopt, Form::fileRow, {}, "trip.mp4", "Sending…", ""},
           {"voice", "VOICE", Json::object(), std::nullopt, true, std::nullopt, Form::fileRow, {}, "Voice message", "Sending…", ""},
           {"document halfway", "DOCUMENT", Json{{"sizeBytes", 1536}}, 0.5, true, std::nullopt, Form::fileRow, {}, "File",
            "2 KB · Uploading 50%", "50%"},
           {"document before progress", "DOCUMENT", Json{{"sizeBytes", 1536}, {"fileName", "a.pdf"}}, std::nullopt, true, std::nullopt,
            Form::fileRow, {}, "a.pdf", "2 KB · Sending…", ""},
           {"document without size", "DOCUMENT", Json::object(), 0.25, true, std::nullopt, Form::fileRow, {}, "File", "Uploading 25%", "25%"},
       }) {
    MessageBubble b{.message = msg("t", "u-me", "2026-03-02T10:00:00Z",
                                   F{.mediaType = c.type, .media = c.media, .pending = c.pending, .uploadProgress = c.progress}),
                    .mine = true};
    b.pendingBytes = c.bytes;
    const SendingCard card = sendingCardOf(b);
    EXPECT_EQ(card.form, c.form) << c.what;
    // A preview is judged by its size and a file row by its two texts, so the unused columns of a
    // case are never compared. The percent is checked for both forms.
    if (c.form == Form::preview) EXPECT_EQ(card.size(), c.size) << c.what;
    else {
      EXPECT_EQ(card.name.toStdString(), c.name) << c.what;
      EXPECT_EQ(card.statusLine.toStdString(), c.status) << c.what;
    }
    EXPECT_EQ(card.percent.value_or(QString()).toStdString(), c.percent) << c.what;
    EXPECT_FALSE(card.cancellable) << c.what << ": no cancel action was given";
  }
}

// A message that is not pending stands here as a failed send. It still has the sending card, but a
// click where its cancel control would be must not call the callback.
TEST(SendingCard, TheCancelControlCallsOnceAndOnlyWhileTheMessageIsPending) {
  for (const bool preview : {true, false}) {
    for (const bool pending : {true, false}) {
      int cancels = 0;
      MessageBubble b{.message = msg("t", "u-me", "2026-03-02T10:00:00Z",
                                     F{.mediaType = QString::fromLatin1(preview ? "IMAGE" : "DOCUMENT"), .media = Json::object(),
                                       .pending = pending, .sendFailed = !pending, .uploadProgress = 0.3}),
                      .mine = true};
      // Without its bytes the photo would become a file row, and both rounds of the outer loop
      // would test the same form.
      if (preview) b.pendingBytes = pngOf(40, 30, Qt::red);
      b.onCancelUpload = [&] { ++cancels; };
      const BubbleLayout L = layoutBubble(b, 800);
      ASSERT_EQ(L.content, BubbleLayout::Content::sending);
      // The rectangle follows from the content rect for a failed message too, so the click lands
      // on the same spot whether the control is active or not.
      const QPointF at = sendingCancelRect(b, L.contentRect).center();
      clickBubble(b, L, at, Qt::LeftButton, {});
      EXPECT_EQ(cancels, pending ? 1 : 0) << preview << pending;
    }
  }
  // A pending poll or sticker has nothing to upload: never the card.
  for (const char* type : {"POLL", "STICKER"}) {
    const MessageBubble b{.message = msg("t", "u-me", "2026-03-02T10:00:00Z", F{.mediaType = QString::fromLatin1(type), .pending = true}),
                          .mine = true};
    EXPECT_NE(layoutBubble(b, 800).content, BubbleLayout::Content::sending) << type;
  }
}

}  // namespace
}  // namespace bw::test

namespace bw::test {
namespace {

TEST(DecodePicture, AtTheDrawnWidthOrientedAndRefusingHeadersThatClaimTooMuch) {
  // Decoded at the width asked, never at full size; smaller pictures keep their own width.
  const QImage wide = decodePicture(pngOf(1200, 900, Qt::red), 300);
  // The height follows the width: 900 x 300 / 1200 = 225.
  EXPECT_EQ(wide.size(), QSize(300, 225));
  EXPECT_EQ(decodePicture(pngOf(200, 100, Qt::red), 300).size(), QSize(200, 100));
  EXPECT_TRUE(decodePicture(QByteArray("not a picture at all"), 300).isNull());

  // A PNG whose header claims 40000 x 40000 pixels is refused before any pixel is allocated.
  QByteArray lying = pngOf(8, 8, Qt::red);
  // Writes a number with its highest byte first, as PNG stores them: 40000 is 0x9C40 and becomes
  // the bytes 00 00 9C 40.
  const auto put32 = [&](int at, quint32 v) {
    for (int i = 0; i < 4; ++i) lying[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
  };
  // The width starts at byte 16, after the 8-byte signature and the chunk's 4-byte length and
  // 4-byte type. The height follows at 20.
  put32(16, 40000);
  put32(20, 40000);
  // The header chunk's CRC (over its type and data) made right again, so only the size is a lie.
  quint32 crc = 0xFFFFFFFFu;
  // Bytes 12 to 28 are the chunk's type (4) and data (13). The new sizes must be in place before
  // this loop, because they are part of what the checksum covers.
  for (int i = 12; i < 29; ++i) {
    crc ^= quint8(lying[i]);
    // One bit per step: when the lowest bit is set, 0 - 1 gives a mask of all ones and the
    // polynomial is mixed in; otherwise the mask is zero and the value only shifts.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  put32(29, crc ^ 0xFFFFFFFFu);
  // The buffer refers to the array and does not own it, so the array has to outlive the reader.
  QBuffer probe(&lying);
  probe.open(QIODevice::ReadOnly);
  EXPECT_EQ(QImageReader(&probe).size(), QSize(40000, 40000)) << "the reader believes the header";
  EXPECT_EQ(imageSizeFromBytes(lying), QSizeF(40000, 40000));
  // The two checks above show that the header can be read, so the null image comes from the
  // claimed size and not from a broken header.
  EXPECT_TRUE(decodePicture(lying, 300).isNull());
}

}  // namespace
}  // namespace bw::test
