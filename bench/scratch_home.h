#pragma once
// A private folder standing in for the per-user data and config folders (under $BW_BENCH_TMP
// when set, so a run can choose its disk), for the benchmarks and helper programs that touch files.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/utils/paths.h"

namespace bw::bench {

// A QTemporaryDir template on a memory file system where there is one (/dev/shm), else in the
// temporary folder: there an fsync costs nothing, while on the disk the kernel's share of it
// swings with the journal from minute to minute.
inline QString memoryScratchTemplate() {
  const QString memory = QStringLiteral("/dev/shm");
  return QDir(QFileInfo(memory).isWritable() ? memory : QDir::tempPath()).filePath(QStringLiteral("bw-bench-XXXXXX"));
}

class ScratchHome {
 public:
  ScratchHome()
      : root((qEnvironmentVariableIsSet("BW_BENCH_TMP") ? qEnvironmentVariable("BW_BENCH_TMP") : QDir::tempPath()) +
             QStringLiteral("/bw-bench-XXXXXX")) {
    for (const char* sub : {"data", "config"}) QDir(root.path()).mkpath(QString::fromLatin1(sub));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + QStringLiteral("/data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.path() + QStringLiteral("/config")));
    configureApplicationIdentity();
  }
  QTemporaryDir root;
};

}  // namespace bw::bench
