// The composer's and the message menu's icon sets, and the menu's images.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "app/screens/chat/composer/composer_icons.h"
#include "app/screens/chat/page/menu_icons.h"
#include "tests/support/icon_checks.h"

namespace bw {
namespace {

// The loops run over the enum values by number up to the last one named here. An icon added after
// it stays untested until the bound is moved.
TEST(MenuIcons, EachShapeInItsBoxAndNoTwoAlike) {
  std::vector<test::IconCase> composer;
  for (int i = 0; i <= int(ComposerIcon::upload); ++i)
    composer.push_back({"ComposerIcon#" + std::to_string(i), [i](QPainter& p, const QRectF& b, const QColor& c) {
                          // The index is captured by value because the painter runs after the loop
                          // has moved on.
                          paintComposerIcon(p, ComposerIcon(i), b, c);
                        }});
  test::expectIconSet(composer);
  std::vector<test::IconCase> menu;
  for (int i = 0; i <= int(MenuIcon::plusCircle); ++i)
    menu.push_back({"MenuIcon#" + std::to_string(i),
                    [i](QPainter& p, const QRectF& b, const QColor& c) { paintMenuIcon(p, MenuIcon(i), b, c); }});
  test::expectIconSet(menu);
}

TEST(MenuIcons, TheEntryImageFollowsTheScreen) {
  const qreal ratio = qGuiApp->devicePixelRatio();
  const QIcon icon = menuIcon(MenuIcon::copy, Qt::black);
  ASSERT_EQ(icon.availableSizes().size(), 1);
  // The image is made in device pixels: at a ratio of 1.5 the 20 px entry gets one image of 30 x
  // 30.
  EXPECT_EQ(icon.availableSizes().front(), QSize(int(20 * ratio), int(20 * ratio)));
}

}  // namespace
}  // namespace bw
