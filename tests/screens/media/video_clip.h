#pragma once
// A short real clip for the video tests, made by GStreamer itself (looked up by name, as the
// program does): videotestsrc -> avenc_mpeg4 -> avimux, 15 frames a second. Not mp4mux: the
// encoder's buffers reach it without timestamps here, so every frame of such a file stands at 0
// and its position never moves; AVI times its frames by their count. Empty when GStreamer or one
// of those elements is missing, so the test can say why it skips.

#include <dlfcn.h>

#include <QByteArray>
#include <QFile>
#include <QString>

namespace bw::test {

inline QByteArray makeTestClip(const QString& path, int frames = 45) {
  void* gst = dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!gst) return {};
  using Init = int (*)(int*, char***, void**);
  using Parse = void* (*)(const char*, void**);
  using SetState = int (*)(void*, int);
  using GetBus = void* (*)(void*);
  using Pop = void* (*)(void*, quint64, int);
  using Unref = void (*)(void*);
  auto init = reinterpret_cast<Init>(dlsym(gst, "gst_init_check"));
  auto parse = reinterpret_cast<Parse>(dlsym(gst, "gst_parse_launch"));
  auto setState = reinterpret_cast<SetState>(dlsym(gst, "gst_element_set_state"));
  auto getBus = reinterpret_cast<GetBus>(dlsym(gst, "gst_element_get_bus"));
  auto pop = reinterpret_cast<Pop>(dlsym(gst, "gst_bus_timed_pop_filtered"));
  auto unrefMessage = reinterpret_cast<Unref>(dlsym(gst, "gst_mini_object_unref"));
  auto unref = reinterpret_cast<Unref>(dlsym(gst, "gst_object_unref"));
  if (!init || !parse || !setState || !getBus || !pop || !unref || !unrefMessage || !init(nullptr, nullptr, nullptr)) return {};
  const QByteArray line = "videotestsrc num-buffers=" + QByteArray::number(frames) +
                          " ! video/x-raw,width=160,height=120,framerate=15/1 ! videoconvert ! avenc_mpeg4 ! avimux ! "
                          "filesink location=\"" + QFile::encodeName(path) + "\"";
  void* error = nullptr;
  void* pipeline = parse(line.constData(), &error);
  if (!pipeline || error) return {};
  constexpr int kNull = 1, kPlaying = 4;
  constexpr int kEos = 1 << 0, kError = 1 << 1;
  constexpr quint64 kTenSeconds = 10'000'000'000ull;
  setState(pipeline, kPlaying);
  void* bus = getBus(pipeline);
  void* message = pop(bus, kTenSeconds, kEos | kError);
  if (message) unrefMessage(message);
  setState(pipeline, kNull);
  unref(bus);
  unref(pipeline);
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace bw::test
