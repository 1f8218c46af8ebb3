/*
 * Encodes PCM by driving a GStreamer pipeline through function pointers that are looked up when
 * first needed. The constructor builds and starts the pipeline, `write` pushes copies of the
 * samples into its source, and `finish` sends the end of the stream and waits for the pipeline's
 * answer on its bus. Encoding runs on GStreamer's own threads, so an error shows up on the bus
 * later and is thrown by a following call. On platforms other than Linux the constructor throws
 * and `available` is false.
 */
#include "app/services/media/aac_file_encoder.h"

#include <stdexcept>

#include <QStringList>

#include "app/services/core/app_log.h"
#include "app/services/core/detached.h"
#include "app/services/media/media_elements.h"

#if defined(__linux__)
#include <dlfcn.h>
#endif

namespace bw {
namespace {

// Must name the same elements as the description in the constructor; one missing here would pass
// `available` and fail only when the pipeline is built.
const QStringList& encoderElements() {
  static const QStringList elements{
      QStringLiteral("appsrc"),       QStringLiteral("rawaudioparse"), QStringLiteral("audioconvert"),
      QStringLiteral("audioresample"), QStringLiteral("avenc_aac"),    QStringLiteral("mp4mux"),
      QStringLiteral("filesink"),
  };
  return elements;
}

#if defined(__linux__)
// The few GStreamer, GObject and GLib calls the pipeline needs, found by name so the program
// neither links GStreamer nor needs its development files.
struct Gst {
  using InitCheck = int (*)(int*, char***, void**);
  using ParseLaunch = void* (*)(const char*, void**);
  using BinGetByName = void* (*)(void*, const char*);
  using SetState = int (*)(void*, int);
  using GetBus = void* (*)(void*);
  using TimedPop = void* (*)(void*, quint64, int);
  using ParseError = void (*)(void*, void**, char**);
  using Unref = void (*)(void*);
  using BufferNew = void* (*)(void*, std::size_t, void*);
  using BufferFill = std::size_t (*)(void*, std::size_t, const void*, std::size_t);
  using PushBuffer = int (*)(void*, void*);
  using EndOfStream = int (*)(void*);
  using ObjectSet = void (*)(void*, const char*, ...);
  using Free = void (*)(void*);
  using Structure = void* (*)(void*);

  // A pointer stays null when its library or symbol is missing, so call through them only when
  // `ready` is true.
  InitCheck initCheck = nullptr;
  ParseLaunch parseLaunch = nullptr;
  BinGetByName binGetByName = nullptr;
  SetState setState = nullptr;
  GetBus getBus = nullptr;
  TimedPop timedPop = nullptr;
  ParseError parseError = nullptr;
  Unref objectUnref = nullptr;
  Unref miniObjectUnref = nullptr;
  BufferNew bufferNew = nullptr;
  BufferFill bufferFill = nullptr;
  PushBuffer pushBuffer = nullptr;
  EndOfStream endOfStream = nullptr;
  ObjectSet objectSet = nullptr;
  Free errorFree = nullptr;
  Free free = nullptr;
  Structure messageStructure = nullptr;
  bool ready = false;

  // A library that did not open gives null pointers, so the single test of `ready` covers missing
  // libraries and missing symbols alike.
  template <typename F>
  static void find(void* library, const char* name, F& into) {
    into = library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
  }

  // The library handles are not closed, because the pointers must stay valid for the life of the
  // process.
  Gst() {
    void* gst = dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
    void* app = dlopen("libgstapp-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
    void* gobject = dlopen("libgobject-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    void* glib = dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    find(gst, "gst_init_check", initCheck);
    find(gst, "gst_parse_launch", parseLaunch);
    find(gst, "gst_bin_get_by_name", binGetByName);
    find(gst, "gst_element_set_state", setState);
    find(gst, "gst_element_get_bus", getBus);
    find(gst, "gst_bus_timed_pop_filtered", timedPop);
    find(gst, "gst_message_parse_error", parseError);
    find(gst, "gst_object_unref", objectUnref);
    find(gst, "gst_mini_object_unref", miniObjectUnref);
    find(gst, "gst_message_get_structure", messageStructure);
    find(gst, "gst_buffer_new_allocate", bufferNew);
    find(gst, "gst_buffer_fill", bufferFill);
    find(app, "gst_app_src_push_buffer", pushBuffer);
    find(app, "gst_app_src_end_of_stream", endOfStream);
    find(gobject, "g_object_set", objectSet);
    find(glib, "g_error_free", errorFree);
    find(glib, "g_free", free);
    // `initCheck` is called last: the && chain reaches it only when every pointer was found, and a
    // failed initialization leaves `ready` false.
    ready = initCheck && parseLaunch && binGetByName && setState && getBus && timedPop && parseError && objectUnref &&
            miniObjectUnref && bufferNew && bufferFill && pushBuffer && endOfStream && objectSet && errorFree && free &&
            messageStructure && initCheck(nullptr, nullptr, nullptr);
  }
};

// The libraries are loaded and initialized once, on the first call; later calls reuse the same
// table.
const Gst& gst() {
  static const Gst instance;
  return instance;
}

// These values mirror GStreamer's own enums, since its headers are not included.
constexpr int kStateNull = 1;
constexpr int kStatePlaying = 4;
constexpr int kStateChangeFailure = 0;
constexpr int kMessageEos = 1 << 0;
constexpr int kMessageError = 1 << 1;
constexpr int kFlowOk = 0;

// GLib's error record: its message follows the domain and the code.
struct GErrorView {
  // `takeErrorText` casts GLib's pointer to this struct, so the order and widths of the fields
  // must match GLib's.
  quint32 domain;
  int code;
  char* message;
};

// Takes ownership of the error: the text is copied before the record is freed. A null error gives
// an empty text.
QString takeErrorText(void* gerror) {
  const QString text = gerror ? QString::fromUtf8(static_cast<GErrorView*>(gerror)->message) : QString();
  if (gerror) gst().errorFree(gerror);
  return text;
}
#endif

}  // namespace

#if defined(__linux__)
// Owns one reference each to the pipeline, its source and its bus. When the encoder's constructor
// throws halfway, this member is still destroyed and releases what was obtained so far.
struct AacFileEncoder::Pipeline {
  void* pipeline = nullptr;
  void* source = nullptr;
  void* bus = nullptr;

  // GStreamer wants an element in the null state before its last reference goes, so the state
  // change comes first and the pipeline's reference is dropped last.
  ~Pipeline() {
    const Gst& g = gst();
    if (pipeline) g.setState(pipeline, kStateNull);
    if (source) g.objectUnref(source);
    if (bus) g.objectUnref(bus);
    if (pipeline) g.objectUnref(pipeline);
  }

  // The text of an error the pipeline reported, waiting at most `ns` for one; empty when none.
  QString pendingError(quint64 ns) const {
    // The filtered pop discards messages of other types on its way, so the state changes and the
    // like do not pile up on the bus.
    void* message = gst().timedPop(bus, ns, kMessageError);
    return message ? errorText(message) : QString();
  }
  // Takes the message: an error's text, or empty for the end of the stream (which has no fields).
  static QString errorText(void* message) {
    const Gst& g = gst();
    // The end-of-stream message has no structure to parse, so it must be told apart before
    // `parseError`.
    if (!g.messageStructure(message)) {
      g.miniObjectUnref(message);
      return {};
    }
    void* error = nullptr;
    char* debug = nullptr;
    g.parseError(message, &error, &debug);
    if (debug) g.free(debug);
    g.miniObjectUnref(message);
    const QString text = takeErrorText(error);
    // Callers take an empty text as success, so an error without a message needs this replacement.
    return text.isEmpty() ? QStringLiteral("Encoding failed") : text;
  }
};

AacFileEncoder::AacFileEncoder(const QString& path, int sampleRate, int channels, int bitRate)
    : _pipeline(std::make_unique<Pipeline>()) {
  // Comes before any call through the pointer table, which may hold nulls when GStreamer is
  // absent.
  if (!available()) throw std::runtime_error("The voice encoder is not installed");
  const Gst& g = gst();
  // Only our own numbers go into the description; the path is set as a property.
  const QByteArray description =
      QStringLiteral("appsrc name=pcm format=bytes ! rawaudioparse use-sink-caps=false format=pcm pcm-format=s16le "
                     "sample-rate=%1 num-channels=%2 ! audioconvert ! audioresample ! avenc_aac bitrate=%3 ! mp4mux ! "
                     "filesink name=file")
          .arg(sampleRate)
          .arg(channels)
          .arg(bitRate)
          .toUtf8();
  void* error = nullptr;
  _pipeline->pipeline = g.parseLaunch(description.constData(), &error);
  // GStreamer can return a pipeline together with an error; that counts as a failure too, and the
  // pipeline is released by `Pipeline`.
  if (error || !_pipeline->pipeline) {
    const QString text = takeErrorText(error);
    throw std::runtime_error((text.isEmpty() ? QStringLiteral("The voice encoder could not be built") : text).toStdString());
  }
  _pipeline->bus = g.getBus(_pipeline->pipeline);
  _pipeline->source = g.binGetByName(_pipeline->pipeline, "pcm");
  // The lookup returns a new reference that `Pipeline` does not hold, so both ways out of here
  // must release it.
  void* sink = g.binGetByName(_pipeline->pipeline, "file");
  if (!_pipeline->bus || !_pipeline->source || !sink) {
    if (sink) g.objectUnref(sink);
    throw std::runtime_error("The voice encoder could not be built");
  }
  const QByteArray location = path.toUtf8();
  // The path must be set before the pipeline starts, as the sink opens its file then. As a
  // property it is not parsed, so spaces or "!" in it do no harm.
  g.objectSet(sink, "location", location.constData(), nullptr);
  g.objectUnref(sink);
  // Only an immediate refusal is caught here; a start that fails later is reported by `write` or
  // `finish`.
  if (g.setState(_pipeline->pipeline, kStatePlaying) == kStateChangeFailure) {
    const QString text = _pipeline->pendingError(0);
    throw std::runtime_error((text.isEmpty() ? QStringLiteral("The voice encoder did not start") : text).toStdString());
  }
}

// Defined here because `Pipeline` is incomplete in the header, where the unique_ptr could not
// delete it.
AacFileEncoder::~AacFileEncoder() = default;

void AacFileEncoder::write(const QByteArray& pcm) {
  // Looks at the bus without waiting. This runs before the empty check, so an empty write still
  // reports an earlier failure.
  const QString failure = _pipeline->pendingError(0);
  if (!failure.isEmpty()) throw std::runtime_error(failure.toStdString());
  if (pcm.isEmpty()) return;
  const Gst& g = gst();
  void* buffer = g.bufferNew(nullptr, std::size_t(pcm.size()), nullptr);
  if (!buffer) throw std::runtime_error("Out of memory");
  // The samples are copied into GStreamer's buffer, so the caller may reuse `pcm` as soon as this
  // returns.
  g.bufferFill(buffer, 0, pcm.constData(), std::size_t(pcm.size()));
  // The source takes the buffer whatever it answers.
  if (g.pushBuffer(_pipeline->source, buffer) != kFlowOk) throw std::runtime_error("The voice encoder stopped");
}

void AacFileEncoder::finish(std::chrono::milliseconds timeout) {
  const Gst& g = gst();
  // The muxer completes the MP4 structure only at the end of the stream, so a file without this
  // step is not playable as it stands.
  if (g.endOfStream(_pipeline->source) != kFlowOk) throw std::runtime_error("The voice encoder stopped");
  // The bus counts in nanoseconds: 5000 ms becomes 5000000000. Whichever comes first, the end or
  // an error, ends the wait.
  void* message = g.timedPop(_pipeline->bus, quint64(timeout.count()) * 1000000u, kMessageEos | kMessageError);
  if (!message) throw std::runtime_error("The voice encoder did not finish");
  const QString failure = Pipeline::errorText(message);
  if (!failure.isEmpty()) throw std::runtime_error(failure.toStdString());
  // Stopping the pipeline closes the file before this returns. When something above throws, the
  // destructor stops it instead.
  g.setState(_pipeline->pipeline, kStateNull);
}

// The answer is worked out once and kept, so GStreamer installed later is noticed only after a
// restart, and the reason is logged a single time.
bool AacFileEncoder::available() {
  static const bool present = [] {
    if (!gst().ready) {
      detached(AppLog::write(QStringLiteral("media: voice recording off, GStreamer cannot be loaded")));
      return false;
    }
    const QStringList missing = missingMediaElements(encoderElements());
    if (!missing.isEmpty())
      detached(AppLog::write(QStringLiteral("media: voice recording off, missing GStreamer elements: ") + missing.join(u' ')));
    return missing.isEmpty();
  }();
  return present;
}
#else
struct AacFileEncoder::Pipeline {};

// Since this always throws, no object exists here on which the empty `write` and `finish` below
// could be called.
AacFileEncoder::AacFileEncoder(const QString&, int, int, int) {
  throw std::runtime_error("The voice encoder is not available here");
}
AacFileEncoder::~AacFileEncoder() = default;
void AacFileEncoder::write(const QByteArray&) {}
void AacFileEncoder::finish(std::chrono::milliseconds) {}
bool AacFileEncoder::available() { return false; }
#endif

}  // namespace bw
