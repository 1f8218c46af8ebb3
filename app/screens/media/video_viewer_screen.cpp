/*
 * Plays one video on a page of its own. The constructor puts up the bar and a spinner and starts
 * open(), which checks for the playback elements, waits for the file to be on disk and stacks a
 * player over the status pane. Failures along the way, and those the player reports later, go
 * through fail(), which brings the status pane back with a message. Escape and the destructor both
 * check _video for null, because the page can close before the file arrives.
 */
#include "app/screens/media/video_viewer_screen.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/screens/chat/bubbles/media_actions.h"
#include "app/screens/chat/bubbles/media_views.h"
#include "app/screens/media/video_player_view.h"
#include "app/screens/media/viewer_page.h"
#include "app/services/core/detached.h"
#include "app/services/media/media_elements.h"
#include "app/services/media/voice_player.h"
#include "app/utils/life_guard.h"
#include "app/widgets/notice_dialog.h"

namespace bw {

std::function<QStringList()> missingVideoElements = [] { return missingMediaElements(videoMediaElements()); };

VideoViewerScreen::VideoViewerScreen(Json given, QWidget* parent) : QWidget(parent), media(std::move(given)) {
  setObjectName(QStringLiteral("videoViewer"));
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new ViewerBar(this);
  // The buttons take no focus on a click, so Space and Escape keep reaching keyPressEvent() here.
  bar->closeButton()->setFocusPolicy(Qt::NoFocus);
  _save = bar->addAction(ViewerIcon::download, l10n().viewerSaveAs());
  _save->setObjectName(QStringLiteral("viewerSave"));
  _save->setFocusPolicy(Qt::NoFocus);
  connect(_save, &QAbstractButton::clicked, this, [this] { detached(saveMediaAs(this, media)); });
  layout->addWidget(bar);
  auto* body = new QWidget(this);
  auto* stack = new QStackedLayout(body);
  _status = new StatusPane(body);
  _status->showSpinner(mediaUrlOf(media), 56);
  stack->addWidget(_status);
  layout->addWidget(body, 1);
  // One video at a time with the voice notes.
  detached(VoicePlayer::instance().stop());
  detached(open());
}

VideoViewerScreen::~VideoViewerScreen() {
  LifeGuard::end(this);
  if (_video) _video->release();
}

QCoro::Task<> VideoViewerScreen::open() {
  const LifeGuard alive(this);
  const QStringList missing = missingVideoElements();
  if (!missing.isEmpty()) {
    fail(QStringLiteral("GStreamer elements missing: ") + missing.join(QStringLiteral(", ")));
    co_return;
  }
  std::optional<QString> path;
  try {
    auto fetching = guarded(this, MediaViews::instance().fileLoader(media));
    path = co_await std::move(fetching);
  } catch (...) {
    if (alive) fail(failureText(std::current_exception()));
    co_return;
  }
  // With no path, or with the page gone while the file was fetched, the members must not be
  // touched any more.
  if (!path || !alive) co_return;
  auto* body = _status->parentWidget();
  _video = new VideoPlayerView(body);
  // Connected and on show before the file is opened, so a failure reported during open() still
  // reaches fail() and can switch the stack back.
  connect(_video, &VideoPlayerView::failed, this, [this](const QString& error) { fail(error); });
  static_cast<QStackedLayout*>(body->layout())->addWidget(_video);
  static_cast<QStackedLayout*>(body->layout())->setCurrentWidget(_video);
  // Tells that the file was handed to the player; a later failure sets _error but leaves this
  // true.
  _ready = true;
  _video->open(QUrl::fromLocalFile(*path));
}

void VideoViewerScreen::fail(const QString& error) {
  _error = error;
  // Until a player exists the status pane is the stack's only page, so there is nothing to switch.
  if (_video) static_cast<QStackedLayout*>(_status->parentWidget()->layout())->setCurrentWidget(_status);
  _status->showText(l10n().viewerCouldNotPlay(error), 0.7, 15);
}

void VideoViewerScreen::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Save)) {
    detached(saveMediaAs(this, media));
  } else if (event->key() == Qt::Key_Escape) {
    if (_video) _video->release();
    closeMediaPage(this);
  } else if (event->key() == Qt::Key_Space) {
    if (_video) _video->togglePlay();
  } else {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
}

void VideoViewerScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Waits for the next turn of the event loop, so the focus is taken after the show has been
  // handled.
  QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
}

void VideoViewerScreen::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Qt::black); }

}  // namespace bw
