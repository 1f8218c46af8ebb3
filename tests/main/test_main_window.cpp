/*
 * Builds a main window under each language choice and checks that its title stays the same product
 * name.
 */
#include "app/l10n/tr.h"
#include "app/main/main_window.h"

#include <QtTest>

class TestMainWindow : public QObject {
  Q_OBJECT
 private slots:
  void titledWithTheProductNameInEveryLanguage() {
    for (const char* choice : {"en", "sr", "sr_cyrl"}) {
      bw::applyAppLocale(bw::resolveAppLocale(QString::fromLatin1(choice)));
      // Built after the locale is applied, and anew for each language.
      bw::MainWindow window;
      QCOMPARE(window.windowTitle(), QStringLiteral("Brindlewik"));
    }
  }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
