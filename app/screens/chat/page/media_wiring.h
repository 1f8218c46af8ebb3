#pragma once
// What both chat pages give a bubble for its media: the page as the context of viewers and
// notices, the central state, the bytes of a picture being sent, cancel while the upload can
// still be cancelled, and for the first message of an album run the run with its item actions.

#include "app/screens/chat/bubbles/album_bubble.h"
#include "app/screens/chat/bubbles/message_bubble.h"

namespace bw {

class DedaroRarod;

void wireMediaBubble(MessageBubble& bubble, DedaroRarod* central, QWidget* page, const AlbumRuns& albums);

}  // namespace bw
