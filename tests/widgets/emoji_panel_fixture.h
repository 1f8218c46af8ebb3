/*
 * Base class for widget tests of the emoji panel, with helpers that look up entries, find and
 * click grid cells, locate an open dialog and read the stored frequent emoji. SetUp and TearDown
 * bring process-wide state back to a known point through restart(), which a test can also call
 * midway to see what outlives a run. The `clock` member feeds FrequentEmoji, so changing it
 * changes the time the store sees at its next reading.
 */
#pragma once
// A fresh run for the emoji panel's stores: an empty preference file, nothing loaded, a clock the
// test moves by hand, and the emoji images from the build's data folder.

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "app/data/stickers.h"
#include "app/l10n/tr.h"
#include "app/services/prefs/preference_store.h"
#include "app/theme/theme_controller.h"
#include "app/utils/paths.h"
#include "app/widgets/emoji_grid.h"
#include "app/widgets/emoji_pixmap_cache.h"
#include "app/widgets/emoji_stores.h"
#include "tests/support/qt_test.h"

namespace bw::test {

class EmojiPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A controller that already exists is reused; one made here belongs to the fixture and goes
    // with it.
    if (!ThemeController::instance()) theme = std::make_unique<ThemeController>();
    ThemeController::instance()->applyNow(ThemeMode::light);
    EmojiPixmapCache::instance().setDataDir(QStringLiteral(BW_DATA_DIR));
    applyAppLocale({QStringLiteral("en"), {}});
    restart();
    QDir(appSupportDir()).removeRecursively();
  }
  void TearDown() override {
    applyAppLocale({QStringLiteral("en"), {}});
    restart();
  }
  // A new run: the stores read the preference file again.
  void restart() {
    PreferenceStore::resetForTests();
    EmojiTonePrefs::resetForTests();
    FrequentEmoji::resetForTests();
    // The function holds `this`, so it must be replaced before another test uses the store; SetUp
    // does that through restart().
    FrequentEmoji::now = [this] { return clock; };
  }
  static const StickerInfo& entry(const char* key) {
    const StickerInfo* found = twemojiStickersByKey().value(QString::fromLatin1(key));
    EXPECT_TRUE(found) << key;
    return *found;
  }
  static const StickerInfo& named(const char* name) {
    for (const StickerInfo* e : twemojiStickersByKey()) {
      if (e->name == QString::fromUtf8(name)) return *e;
    }
    // An unknown name fails the test, but a reference still has to be returned, so the first entry
    // stands in.
    ADD_FAILURE() << name;
    return *twemojiStickersByKey().begin().value();
  }
  static QStringList keysOf(const QList<const StickerInfo*>& list) {
    QStringList out;
    for (const StickerInfo* e : list) out.append(e->key);
    return out;
  }
  static int indexOf(const EmojiGridView& grid, const QString& key) {
    for (int i = 0; i < grid.entries().size(); ++i) {
      if (grid.entries()[i]->key == key) return i;
    }
    return -1;
  }
  // Brings the cell into view and clicks it with `button` (a right-click acts on the press).
  static void clickCell(EmojiGridView& grid, const QString& key, Qt::MouseButton button = Qt::LeftButton) {
    const int index = indexOf(grid, key);
    ASSERT_GE(index, 0) << key.toStdString();
    QRectF cell = grid.cellRect(index);
    // Cell rectangles move with the scroll position, so the new value is the current one plus the
    // cell's top, less a margin of 8. At scroll 100 with the top at 300 this asks for 392.
    grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->value() + int(cell.top()) - 8);
    // Scrolling has moved the cell, so its rectangle is read again before the click point is taken
    // from it.
    cell = grid.cellRect(index);
    if (button == Qt::RightButton) {
      QTest::mousePress(grid.viewport(), button, {}, cell.center().toPoint());
      QTest::mouseRelease(grid.viewport(), button, {}, cell.center().toPoint());
    } else {
      QTest::mouseClick(grid.viewport(), button, {}, cell.center().toPoint());
    }
  }
  static QDialog* openDialog(QWidget* over, const char* name) {
    // Top-level dialogs are looked at first, then those inside the window of `over`. Hidden ones
    // are passed over, since a closed dialog may still exist; null means none is open.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == QLatin1String(name)) return d;
    }
    for (auto* d : over->window()->findChildren<QDialog*>(QString::fromLatin1(name))) {
      if (d->isVisible()) return d;
    }
    return nullptr;
  }
  static QStringList storedFrequent() {
    // A preference that was never stored reads as an empty list.
    return await(PreferenceStore::instance().getStringList(QStringLiteral("emoji_frequent"))).value_or(QStringList());
  }

  std::unique_ptr<ThemeController> theme;
  qint64 clock = 1'700'000'000'000;
};

}  // namespace bw::test
