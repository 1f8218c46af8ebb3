/*
 * Decides whether media can play by asking the GStreamer registry, by name, for each element a
 * pipeline needs. The playback check picks the real list or the one set for tests, passes it to
 * the lookup, logs what is absent and keeps the verdict for later calls. The library is loaded on
 * the first lookup, and outside Linux the lookup reports nothing missing.
 */
#include "app/services/media/media_elements.h"

#include <mutex>
#include <optional>

#include "app/services/core/app_log.h"

#if defined(__linux__)
#include <dlfcn.h>
#endif

namespace bw {
namespace {

QStringList& testElements() {
  static QStringList elements;
  return elements;
}

// Empty means not checked yet, which is different from a stored false.
std::optional<bool>& checked() {
  static std::optional<bool> available;
  return available;
}

#if defined(__linux__)
// GStreamer is loaded by Qt's back end anyway; it is looked up by name rather than linked, so the
// program builds and starts on machines without its development files.
struct Gstreamer {
  using InitCheck = int (*)(int*, char***, void**);
  using FactoryFind = void* (*)(const char*);
  using ObjectUnref = void (*)(void*);
  InitCheck initCheck = nullptr;
  FactoryFind factoryFind = nullptr;
  ObjectUnref objectUnref = nullptr;
  bool ready = false;

  // ready turns true only when the library, all three symbols and the initialisation succeed;
  // otherwise the pointers may be null and must not be called. The handle stays open because the
  // pointers lead into the library.
  Gstreamer() {
    void* library = dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    initCheck = reinterpret_cast<InitCheck>(dlsym(library, "gst_init_check"));
    factoryFind = reinterpret_cast<FactoryFind>(dlsym(library, "gst_element_factory_find"));
    objectUnref = reinterpret_cast<ObjectUnref>(dlsym(library, "gst_object_unref"));
    // The && order keeps a null initCheck from being called. gst_init_check accepts null arguments
    // and reports failure by its result, where gst_init would end the process.
    ready = initCheck && factoryFind && objectUnref && initCheck(nullptr, nullptr, nullptr);
  }
};

const Gstreamer& gstreamer() {
  static const Gstreamer instance;
  return instance;
}
#endif

}  // namespace

const QStringList& playbackMediaElements() {
  // Queues, converters and sinks of Qt's player pipelines; the decoders are found by the decode bin.
  static const QStringList elements{
      QStringLiteral("playbin"),      QStringLiteral("uridecodebin"), QStringLiteral("queue"),
      QStringLiteral("identity"),     QStringLiteral("fakesink"),     QStringLiteral("audioconvert"),
      QStringLiteral("audioresample"), QStringLiteral("volume"),      QStringLiteral("autoaudiosink"),
      QStringLiteral("videoconvert"), QStringLiteral("videoscale"),   QStringLiteral("appsink"),
  };
  return elements;
}

const QStringList& videoMediaElements() {
  static const QStringList elements = [] {
    QStringList all = playbackMediaElements();
    all << QStringLiteral("qtdemux") << QStringLiteral("decodebin") << QStringLiteral("avdec_h264")
        << QStringLiteral("avdec_mpeg4");
    return all;
  }();
  return elements;
}

QStringList missingMediaElements(const QStringList& elements) {
  QStringList missing;
#if defined(__linux__)
  const Gstreamer& gst = gstreamer();
  if (!gst.ready) return missing;
  for (const QString& name : elements) {
    void* factory = gst.factoryFind(name.toUtf8().constData());
    // A found factory comes with a reference that the caller has to release.
    if (factory) gst.objectUnref(factory);
    else missing << name;
  }
#else
  Q_UNUSED(elements);
#endif
  return missing;
}

bool mediaPlaybackAvailable() {
  std::optional<bool>& available = checked();
  if (!available) {
    const QStringList& wanted = testElements().isEmpty() ? playbackMediaElements() : testElements();
    const QStringList missing = missingMediaElements(wanted);
    if (!missing.isEmpty())
      AppLog::write(QStringLiteral("media: playback off, missing GStreamer elements: ") + missing.join(u' '));
    available = missing.isEmpty();
  }
  return *available;
}

void setPlaybackMediaElementsForTest(const QStringList& elements) {
  testElements() = elements;
  // Without the reset the verdict reached for the previous list would still be returned.
  checked().reset();
}

}  // namespace bw
