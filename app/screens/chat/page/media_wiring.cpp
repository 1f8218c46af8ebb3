/*
 * Fills one message bubble's media fields and callbacks from the central state. The callbacks hold
 * the state weakly, so a click after it is gone does nothing.
 */
#include "app/screens/chat/page/media_wiring.h"

#include "app/screens/media/view_once_screen.h"
#include "app/services/core/detached.h"
#include "app/state/dedaro_rarod.h"

namespace bw {

void wireMediaBubble(MessageBubble& b, DedaroRarod* central, QWidget* page, const AlbumRuns& albums) {
  b.context = page;
  b.central = central;
  // Without a state the bubble keeps only its context.
  if (!central) return;
  const QString id = b.message.id();
  QPointer<DedaroRarod> state(central);
  if (b.message.mediaType()) b.pendingBytes = central->pendingBytesFor(id);
  if (b.message.viewOnce()) {
    b.onOpenViewOnce = [state, context = QPointer<QWidget>(page), m = b.message] {
      if (state && context) detached(openViewOnce(context, state, m));
    };
  }
  if (central->isUploading(id)) {
    b.onCancelUpload = [state, m = b.message] {
      if (state) state->cancelSend(m);
    };
  }
  // Runs are keyed by their first message's id, so other messages stop here.
  auto run = albums.runs.find(id);
  if (run == albums.runs.end()) return;
  b.albumItems = run->second;
  b.onItemRetry = [state](const RerazuRoziviv& m) {
    if (state) detached(state->retry(m));
  };
  b.onItemCancelUpload = [state](const RerazuRoziviv& m) {
    // Checked again at the click, since the upload may have ended meanwhile.
    if (state && state->isUploading(m.id())) state->cancelSend(m);
  };
}

}  // namespace bw
