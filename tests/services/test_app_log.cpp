/*
 * Exercises log entries at two levels: the text of a single entry, and asynchronous writes to
 * app_log.txt in the app support folder. The fixture deletes that folder and resets the log before
 * each test, so a test begins with no file. Tests await a write before reading the file back.
 */
#include "app/services/core/app_log.h"

#include "app/utils/paths.h"
#include "tests/support/qt_test.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace bw {
namespace {

QString logPath() { return QDir(appSupportDir()).filePath(QStringLiteral("app_log.txt")); }

// A file that cannot be opened reads as an empty string, the same as an empty log.
QString readLog() {
  QFile f(logPath());
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class AppLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir(appSupportDir()).removeRecursively();
    AppLog::resetForTests();
  }
};

TEST(AppLogFormat, MessageErrorAndTracePieces) {
  const QString t = QStringLiteral("2024-05-01T09:30:00.000");
  EXPECT_EQ(AppLog::formatEntry(t, QStringLiteral("send failed"), std::nullopt, std::nullopt),
            QStringLiteral("2024-05-01T09:30:00.000 send failed\n"));
  EXPECT_EQ(AppLog::formatEntry(t, QStringLiteral("send failed"), QStringLiteral("Not connected"), std::nullopt),
            QStringLiteral("2024-05-01T09:30:00.000 send failed | Not connected\n"));
  EXPECT_EQ(AppLog::formatEntry(t, QStringLiteral("uncaught"), std::nullopt, QStringLiteral("#0 main\n#1 start")),
            QStringLiteral("2024-05-01T09:30:00.000 uncaught\n#0 main\n#1 start\n"));
  EXPECT_EQ(AppLog::formatEntry(t, QStringLiteral("x"), QStringLiteral("e"), QStringLiteral("trace")),
            QStringLiteral("2024-05-01T09:30:00.000 x | e\ntrace\n"));
}

TEST_F(AppLogTest, FirstWriteCreatesTheFolderAndStampsLocalTime) {
  ASSERT_FALSE(QDir(appSupportDir()).exists());
  test::await(AppLog::write(QStringLiteral("[engine] started"), QStringLiteral("Not connected")));
  const QString text = readLog();
  // The fraction may have 3 or 6 digits, as in .123 or .123456, and no zone suffix such as Z fits
  // before the space.
  static const QRegularExpression line(
      QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})? \[engine\] started \| Not connected\n$)"));
  EXPECT_TRUE(line.match(text).hasMatch()) << text.toStdString();
}

TEST_F(AppLogTest, WritesLandInCallOrder) {
  // Not awaited: the first write also resolves the folder, and the rest must still queue behind it.
  for (int i = 0; i < 20; ++i) AppLog::write(QStringLiteral("entry %1").arg(i));
  // Awaiting only this write is enough because it queues behind the 20 others, which gives the 21
  // lines expected below.
  test::await(AppLog::write(QStringLiteral("last")));
  const QStringList lines = readLog().split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 21);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(lines[i].endsWith(QStringLiteral(" entry %1").arg(i))) << lines[i].toStdString();
  EXPECT_TRUE(lines.last().endsWith(QStringLiteral(" last")));
}

TEST_F(AppLogTest, FileIsEmptiedOnlyWhenLargerThanTheLimit) {
  for (qint64 size : {AppLog::kMaxBytes, AppLog::kMaxBytes + 1}) {
    ensureAppSupportDir();
    {
      // The inner scope closes the file, so all its bytes are on disk before the log looks at it.
      QFile f(logPath());
      // Truncate drops what the previous pass left, which keeps the size exact.
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(QByteArray(size, '#'));
    }
    test::await(AppLog::write(QStringLiteral("next")));
    const QString text = readLog();
    if (size == AppLog::kMaxBytes) {
      EXPECT_TRUE(text.startsWith(QString(16, u'#')));
      EXPECT_GT(text.size(), size);
    } else {
      EXPECT_FALSE(text.contains(u'#')) << "a file of " << size << " bytes is emptied first";
      EXPECT_TRUE(text.endsWith(QStringLiteral(" next\n")));
    }
  }
}

TEST_F(AppLogTest, AnUnwritableFileLosesTheEntryButNotLaterOnes) {
  ensureAppSupportDir();
  QDir().mkpath(logPath());  // a folder where the file should be: every open fails
  // The await must return normally although nothing was written, and must finish before the
  // blocking folder goes, or this entry could still land.
  test::await(AppLog::write(QStringLiteral("lost")));
  QDir(logPath()).removeRecursively();
  test::await(AppLog::write(QStringLiteral("kept")));
  EXPECT_TRUE(readLog().endsWith(QStringLiteral(" kept\n")));
  EXPECT_FALSE(readLog().contains(QStringLiteral("lost")));
}

}  // namespace
}  // namespace bw
