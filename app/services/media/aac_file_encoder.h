#pragma once
// Writes 16-bit PCM into an AAC-LC file in an MPEG-4 audio container (".m4a") through GStreamer,
// which is looked up at run time like the playback check does. The voice-note recorder feeds it
// the microphone's samples on Linux.

#include <chrono>
#include <memory>

#include <QByteArray>
#include <QString>

namespace bw {

class AacFileEncoder {
 public:
  // Opens the encoding pipeline into `path`; throws std::runtime_error with GStreamer's text.
  AacFileEncoder(const QString& path, int sampleRate, int channels, int bitRate);
  // Drops a pipeline that was not finished; the file it began is then incomplete.
  ~AacFileEncoder();
  AacFileEncoder(const AacFileEncoder&) = delete;
  AacFileEncoder& operator=(const AacFileEncoder&) = delete;

  // Queues interleaved samples; throws when the pipeline has failed since the last call.
  void write(const QByteArray& pcm);
  // Ends the stream and waits until the file is complete; throws on a failure or after `timeout`.
  // Blocks: run it on a worker. Nothing may be written afterwards.
  void finish(std::chrono::milliseconds timeout);

  // Whether GStreamer and every element of the pipeline are present.
  static bool available();

 private:
  struct Pipeline;
  std::unique_ptr<Pipeline> _pipeline;
};

}  // namespace bw
