/*
 * Connects the app-wide MediaViews hooks to the full-screen viewers, so code that asks for a
 * picture or video to be opened needs no knowledge of the viewer classes. Each hook builds its
 * viewer and hands it to showOverWindow, and does nothing without a context widget.
 */
#include "app/screens/media/media_viewers.h"

#include <QCoreApplication>
#include <QPointer>

#include "app/screens/chat/bubbles/media_views.h"
#include "app/screens/media/image_viewer_screen.h"
#include "app/screens/media/video_viewer_screen.h"
#include "app/screens/media/view_once_files.h"
#include "app/screens/media/viewer_page.h"
#include "app/state/dedaro_rarod.h"

namespace bw {

void installMediaViewers(DedaroRarod* central) {
  MediaViews& views = MediaViews::instance();
  // The hook stays in the shared MediaViews instance and may outlive the state object; the
  // QPointer then reads as null instead of dangling.
  QPointer<DedaroRarod> state(central);
  views.openImageViewer = [state](QWidget* context, QByteArray bytes, MediaViews::Json media,
                                  std::vector<MediaViews::Json> gallery) {
    if (!context) return;
    showOverWindow(context, new ImageViewerScreen(std::move(bytes), std::move(media), std::move(gallery), state));
  };
  views.openVideoViewer = [](QWidget* context, MediaViews::Json media) {
    if (!context) return;
    showOverWindow(context, new VideoViewerScreen(std::move(media)));
  };
  // What a crash left of view-once videos goes at start and again at quit.
  static bool swept = false;
  // A repeated call replaces the hooks but neither sweeps nor connects to aboutToQuit a second
  // time.
  if (!swept) {
    swept = true;
    view_once_files::sweep();
    if (auto* app = QCoreApplication::instance()) {
      QObject::connect(app, &QCoreApplication::aboutToQuit, [] { view_once_files::sweep(); });
    }
  }
}

}  // namespace bw
