#pragma once
// Fills the chat's media hooks with the full-screen viewers of this library: pictures open in
// ImageViewerScreen, videos in VideoViewerScreen, both over the whole window.

namespace bw {

class DedaroRarod;

void installMediaViewers(DedaroRarod* central);

}  // namespace bw
