#pragma once
// Qt Multimedia's GStreamer back end crashes inside Qt when an element it builds a pipeline from
// is missing. The media code asks here first and answers "none" instead of playing.

#include <QStringList>

namespace bw {

// The elements of the playback pipelines: the voice-note player and the video thumbnails.
const QStringList& playbackMediaElements();

// The elements a video needs beyond those: the MP4 demuxer and the video decoders of the formats
// the apps send.
const QStringList& videoMediaElements();

// The names of `elements` that this machine lacks; empty where media do not run on GStreamer
// (Windows) or where GStreamer itself cannot be loaded, when Qt has no GStreamer back end either.
QStringList missingMediaElements(const QStringList& elements);

// True when every playback element exists. Checked once per run; what is missing is logged then.
bool mediaPlaybackAvailable();

// For tests: the elements the playback check asks for (empty: the real list). Resets the check.
void setPlaybackMediaElementsForTest(const QStringList& elements);

}  // namespace bw
