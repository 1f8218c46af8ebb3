/*
 * Writes real files under the test root and reads them back through a separate plain read, so the
 * result is judged by what is on disk. Failure is covered from both sides: a write that cannot
 * happen must throw StateError, and a bad file that is set aside must keep its bytes.
 */
#include "app/utils/atomic_file.h"

#include "app/utils/errors.h"
#include "tests/support/qt_test.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace bw {
namespace {

// A file that cannot be opened also reads as empty, so an empty result alone does not prove that
// the file exists.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(AtomicFile, ReplacesTheTargetAndLeavesNoTempFile) {
  QDir dir(test::testRoot());
  dir.mkpath(QStringLiteral("atomic"));
  dir.cd(QStringLiteral("atomic"));
  const QString target = dir.filePath(QStringLiteral("state.bin"));
  writeFileAtomically(target, "first");
  writeFileAtomically(target, "second, longer");
  // Going from a longer text to nothing would show any bytes left over from the write before.
  writeFileAtomically(target, "");
  EXPECT_EQ(readAll(target), QByteArray());
  writeFileAtomically(target, "third");
  EXPECT_EQ(readAll(target), QByteArray("third"));
  EXPECT_EQ(dir.entryList(QDir::Files), QStringList{QStringLiteral("state.bin")});
}

TEST(AtomicFile, AMissingFolderFailsAndTouchesNothing) {
  const QString target = test::testRoot() + QStringLiteral("/no-such-folder/state.bin");
  EXPECT_THROW(writeFileAtomically(target, "x"), StateError);
  EXPECT_FALSE(QFile::exists(target));
}

TEST(AtomicFile, SetAsideKeepsTheBadFileUnderANewName) {
  const QString target = test::testRoot() + QStringLiteral("/bad.bin");
  writeFileAtomically(target, "garbage");
  const QString aside = setFileAside(target);
  ASSERT_FALSE(aside.isEmpty());
  EXPECT_FALSE(QFile::exists(target));
  EXPECT_EQ(readAll(aside), QByteArray("garbage"));
}

}  // namespace
}  // namespace bw
