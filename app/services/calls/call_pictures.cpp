/*
 * Turns the next usable frame of a live video track into a PNG on disk. saveCallFrame hangs a sink
 * on the track and suspends on a one-shot that either the first frame or a timer fills; it then
 * takes the sink off and lets a worker encode and write. The one-shot is a local of the coroutine,
 * so the sink, which points to it under a mutex, is detached before the slow work. Exceptions end
 * as a log line and an empty result.
 */
#include "app/services/calls/call_pictures.h"

#include <mutex>

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include "app/services/calls/video_renderer.h"
#include "app/utils/one_shot.h"
#include "app/utils/worker.h"

namespace bw {
namespace {

using Caught = std::optional<QImage>;

// Hands the track's first frame to the waiting coroutine, once.
class FrameCatch : public calls::VideoSink {
 public:
  explicit FrameCatch(OneShot<Caught>* shot) : _shot(shot) {}
  void onFrame(const calls::VideoFrame& frame) override {
    // An empty frame does not use up _sent, so a later frame can still be taken.
    if (frame.width <= 0 || frame.height <= 0) return;
    std::lock_guard guard(_lock);
    if (!_shot || _sent) return;
    _sent = true;
    QImage image = frameImage(frame);
    QPointer<OneShot<Caught>> target = _shot;
    // Queued, so the one-shot is filled by the event loop of its own thread and not inside the
    // frame callback.
    QMetaObject::invokeMethod(_shot.data(), [target, image = std::move(image)]() mutable {
      if (target) target->set(std::move(image));
    }, Qt::QueuedConnection);
  }
  // Waits for an onFrame in progress; a frame that comes later finds no target and returns.
  void detach() {
    std::lock_guard guard(_lock);
    _shot = nullptr;
  }

 private:
  std::mutex _lock;
  QPointer<OneShot<Caught>> _shot;
  bool _sent = false;
};

// Writes `png` into `folder` under `base` + ".png", or the first free "_N" form of it.
QString writeUnique(const QString& folder, const QString& base, const QByteArray& png) {
  if (!QDir().mkpath(folder)) throw std::runtime_error("cannot make the folder " + folder.toStdString());
  const QDir dir(folder);
  for (int n = 1; n < 1000; ++n) {
    const QString name = base + (n == 1 ? QString() : QStringLiteral("_%1").arg(n)) + QStringLiteral(".png");
    const QString path = dir.filePath(name);
    // Claim the name first, so that two pictures of one second never share it.
    QFile claim(path);
    // NewOnly refuses an existing file, so opening is the test and the claim in one step. With
    // base.png and base_2.png taken, n = 3 claims base_3.png.
    if (!claim.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      if (QFile::exists(path)) continue;
      throw std::runtime_error("cannot write " + path.toStdString() + ": " + claim.errorString().toStdString());
    }
    claim.close();
    QSaveFile file(path);
    // commit() puts the full picture in place of the empty claimed file; on failure the claim is
    // removed, so no empty PNG stays behind.
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) {
      const QString error = file.errorString();
      QFile::remove(path);
      throw std::runtime_error("cannot write " + path.toStdString() + ": " + error.toStdString());
    }
    return path;
  }
  throw std::runtime_error("no free name for " + base.toStdString());
}

}  // namespace

std::optional<QString> callPicturesFolder() {
#ifdef _WIN32
  const QString profile = qEnvironmentVariable("USERPROFILE");
  if (profile.isEmpty()) return std::nullopt;
  return profile + QStringLiteral("\\Pictures\\Brindlewik");
#else
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (pictures.isEmpty()) return std::nullopt;
  return QDir(pictures).filePath(QStringLiteral("Brindlewik"));
#endif
}

QString callPictureBaseName(const QDateTime& at) {
  QString digits;
  // yyyy-MM-ddTHH:mm:ss keeps its 4 + 2 + 2 + 2 + 2 + 2 = 14 digits; the cut to 14 drops those of
  // a UTC offset, if there is one.
  for (const QChar c : at.toString(Qt::ISODate)) {
    if (c.isDigit()) digits += c;
  }
  return QStringLiteral("Brindlewik_poziv_") + digits.left(14);
}

QCoro::Task<std::optional<QString>> saveCallFrame(calls::TrackPtr track, CallPictureOptions options) {
  try {
    if (!track || track->kind() != "video") throw std::runtime_error("no video track");
    const std::optional<QString> folder = options.folder ? options.folder : callPicturesFolder();
    if (!folder) throw std::runtime_error("no pictures folder");
    OneShot<Caught> shot;
    auto sink = std::make_shared<FrameCatch>(&shot);
    track->addSink(sink);
    // The one-shot is the timer's context, so the timer cannot fire into it after it is destroyed.
    QTimer::singleShot(options.frameWait, &shot, [&shot] { shot.set(std::nullopt); });
    auto waiting = shot.wait();
    const Caught frame = co_await waiting;
    // Done before the result is checked, so a timeout releases the sink too.
    track->removeSink(sink);
    sink->detach();
    if (!frame) throw std::runtime_error("no frame in time");
    const QString base = callPictureBaseName(options.now());
    auto writing = runOnWorker([image = *frame, folder = *folder, base] {
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      if (!image.save(&buffer, "PNG")) throw std::runtime_error("cannot encode the frame");
      return writeUnique(folder, base, png);
    });
    const QString written = co_await std::move(writing);
    co_return written;
  } catch (const std::exception& e) {
    qDebug().noquote() << "[call] capture frame:" << e.what();
  } catch (...) {
    qDebug().noquote() << "[call] capture frame: unknown failure";
  }
  co_return std::nullopt;
}

}  // namespace bw
