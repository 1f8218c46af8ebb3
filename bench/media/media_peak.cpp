// One 64 MiB item sent and received the way the program does it, for heaptrack: encrypted and
// uploaded (encryptAndUpload), then fetched and decrypted through the media store. Prints the
// item's size and the peak resident size after each half; heaptrack_print gives the peak heap.
//
//   heaptrack -o out build-bench/bench/media/media_peak && heaptrack_print out.zst | grep peak

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <iostream>

#include "app/services/media/media_store.h"
#include "app/services/media/media_upload.h"
#include "app/utils/paths.h"
#include "bench/scratch_home.h"
#include "bench/media/media_double.h"
#include "tests/support/qt_test.h"

namespace {

constexpr qsizetype kItemSize = 64 << 20;

quint64 fnv(const QByteArray& bytes) {
  quint64 h = 14695981039346656037ull;
  for (char c : bytes) h = (h ^ quint8(c)) * 1099511628211ull;
  return h;
}

long peakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  bw::bench::ScratchHome home;
  const QTemporaryDir& root = home.root;
  QCoreApplication app(argc, argv);
  try {
    bw::bench::MediaDouble service;
    QByteArray plain(kItemSize, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qsizetype i = 0; i < plain.size(); ++i) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      plain[i] = char(x);
    }
    const quint64 sent = fnv(plain);

    auto uploading = bw::encryptAndUpload(QString::fromLatin1(bw::bench::MediaDouble::kToken), std::move(plain),
                                          std::make_shared<bw::UploadCancel>(), {}, {service.mediaHost(), {}});
    const bw::UploadedMedia media = bw::test::await(std::move(uploading), std::chrono::minutes(5));
    std::printf("item %lld MiB; after the upload: peak resident %ld MiB\n", static_cast<long long>(kItemSize >> 20),
                peakRssMiB());

    bw::MediaStore::configure({service.mediaHost(), root.path() + QStringLiteral("/media_enc"),
                               root.path() + QStringLiteral("/tmp"), {}});
    nlohmann::ordered_json item{{"mediaUrl", media.url.toStdString()},
                                {"key", media.key.toStdString()},
                                {"segmented", media.segmented}};
    auto loading = bw::MediaStore::bytes(item);
    const QByteArray received = bw::test::await(std::move(loading), std::chrono::minutes(5));
    std::printf("after the download: peak resident %ld MiB\n", peakRssMiB());
    if (received.size() != kItemSize || fnv(received) != sent) {
      std::cerr << "media_peak: the received item differs from the sent one\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "media_peak: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
