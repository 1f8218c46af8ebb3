// The painted icon sets of the widgets and their shared drawing step and image maker.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>

#include "app/widgets/chat_icons.h"
#include "app/widgets/icons.h"
#include "app/widgets/panel_icons.h"
#include "app/widgets/voice_icons.h"
#include "tests/support/icon_checks.h"

namespace bw {
namespace {

using test::IconCase;

// Every value from the first to `last`, painted by `paint`.
template <typename E, typename Paint>
std::vector<IconCase> everyIcon(const char* set, E last, Paint paint) {
  std::vector<IconCase> out;
  for (int i = 0; i <= int(last); ++i)
    out.push_back({std::string(set) + "#" + std::to_string(i),
                   [paint, i](QPainter& p, const QRectF& box, const QColor& color) { paint(p, E(i), box, color); }});
  return out;
}

TEST(Icons, EverySetPaintsEachShapeInItsBoxAndNoTwoAlike) {
  test::expectIconSet(everyIcon("Icon", Icon::arrowBack, [](QPainter& p, Icon i, const QRectF& b, const QColor& c) {
    paintIcon(p, i, b, c);
  }));
  test::expectIconSet(everyIcon("ChatIcon", ChatIcon::search, &paintChatIcon));
  test::expectIconSet(everyIcon("PanelIcon", PanelIcon::radioChecked, &paintPanelIcon));
  test::expectIconSet(everyIcon("VoiceIcon", VoiceIcon::arrowUp, &paintVoiceIcon));
}

TEST(Icons, TheSolidVariantFillsTheOutline) {
  // The avatar's person: filled, its inside is inked; outlined, it is clear.
  const auto person = [](bool filled) {
    return test::paintedIcon([filled](QPainter& p, const QRectF& b, const QColor& c) { paintIcon(p, Icon::person, b, c, filled); }, 24);
  };
  EXPECT_EQ(qAlpha(person(false).pixel(12, 8)), 0);
  EXPECT_EQ(qAlpha(person(true).pixel(12, 8)), 255);
  EXPECT_EQ(qAlpha(person(true).pixel(12, 19)), 255);
  EXPECT_EQ(test::inkBounds(person(true)), test::inkBounds(person(false)));
}

TEST(Icons, TheSharedStepLeavesThePainterAsItWas) {
  QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setPen(QPen(Qt::red, 3));
  p.setBrush(Qt::green);
  IconPaths paths;
  paths.stroke.addEllipse(QPointF(12, 12), 9, 9);
  paths.fill.addRect(8, 8, 8, 8);
  paintIconPaths(p, paths, QRectF(4, 4, 12, 12), Qt::black);
  EXPECT_TRUE(p.transform().isIdentity());
  EXPECT_EQ(p.pen().color(), QColor(Qt::red));
  EXPECT_EQ(p.pen().widthF(), 3.0);
  EXPECT_EQ(p.brush().color(), QColor(Qt::green));
  EXPECT_FALSE(p.testRenderHint(QPainter::Antialiasing));
  p.end();
  // At half scale, 4 pixels in: the fill covers pixels 8 to 11, the ring stays inside the box.
  EXPECT_EQ(image.pixelColor(9, 9), QColor(Qt::black));
  EXPECT_EQ(image.pixelColor(11, 8), QColor(Qt::black));
  EXPECT_EQ(qAlpha(image.pixel(12, 12)), 0);
  EXPECT_EQ(test::inkBounds(image), QRect(5, 5, 10, 10));
}

TEST(Icons, ImagesAreDrawnAtTheGivenPixelRatio) {
  struct Case {
    qreal ratio;
    qreal expected;
  } cases[] = {{2, 2}, {1.5, 1.5}, {0, qGuiApp->devicePixelRatio()}};
  for (const Case& c : cases) {
    const QIcon icon = iconImage([](QPainter& p, const QRectF& box) { paintIcon(p, Icon::check, box, Qt::black); }, 20, c.ratio);
    const QList<QSize> sizes = icon.availableSizes();
    ASSERT_EQ(sizes.size(), 1) << c.ratio;
    EXPECT_EQ(sizes.front(), QSize(int(20 * c.expected), int(20 * c.expected))) << c.ratio;
    const QPixmap pixmap = icon.pixmap(sizes.front());
    EXPECT_FALSE(test::inkBounds(pixmap.toImage()).isEmpty()) << c.ratio;
  }
  // The panel's images are sharp on a screen of twice the density.
  EXPECT_EQ(panelIconImage(PanelIcon::search, Qt::black).availableSizes(), QList<QSize>{QSize(36, 36)});
}

}  // namespace
}  // namespace bw
