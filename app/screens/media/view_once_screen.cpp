/*
 * Has a view-once message released and shows what comes back. openViewOnce() waits for the
 * engine's reply and hands it to a ViewOnceScreen, which shows a text straight away or starts
 * load() for media. load() fetches the bytes, then writes a video to a private file for the player
 * or gives a picture to a ZoomView in memory. The status pane carries the spinner and the errors,
 * and retry() runs load() again from the media description the page keeps. On destruction the
 * player is released before the file's removal is scheduled.
 */
#include "app/screens/media/view_once_screen.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/screens/media/video_player_view.h"
#include "app/screens/media/view_once_files.h"
#include "app/screens/media/viewer_page.h"
#include "app/screens/media/zoom_view.h"
#include "app/services/core/detached.h"
#include "app/services/media/media_store.h"
#include "app/state/dedaro_rarod.h"
#include "app/theme/theme_controller.h"
#include "app/utils/life_guard.h"
#include "app/widgets/chat_icons.h"
#include "app/widgets/navigator.h"
#include "app/widgets/notice_dialog.h"

namespace bw {
namespace {

// A missing key and a value that is not a string both give none, so an odd reply does not throw
// here.
std::optional<QString> textOf(const nlohmann::ordered_json& content, const char* key) {
  const auto it = content.find(key);
  if (it == content.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

// The flame before the title, in the theme's accent colour.
class Flame : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintChatIcon(p, ChatIcon::fire, rect(), appColors().accent);
  }
};

}  // namespace

// Returns a reference to one shared function object, so assigning to it changes the downloads of
// pages opened afterwards; load() looks it up anew on each try.
std::function<QCoro::Task<QByteArray>(nlohmann::ordered_json)>& ViewOnceScreen::fetcher() {
  static std::function<QCoro::Task<QByteArray>(Json)> fetch = [](Json media) { return MediaStore::bytesOnce(std::move(media)); };
  return fetch;
}

ViewOnceScreen::ViewOnceScreen(Json given, QWidget* parent) : QWidget(parent), content(std::move(given)) {
  setObjectName(QStringLiteral("viewOnce"));
  setFocusPolicy(Qt::StrongFocus);
  // Stays empty unless "media" holds a JSON object. load() dereferences it unchecked, so the
  // constructor and retry() test it first.
  if (const auto it = content.find("media"); it != content.end() && it->is_object()) _media = *it;
  _type = textOf(content, "mediaType");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new ViewerBar(this);
  bar->closeButton()->setFocusPolicy(Qt::NoFocus);
  bar->title()->setText(l10n().viewOnceTitle());
  QFont f = bar->title()->font();
  f.setPixelSize(16);
  f.setWeight(QFont::Normal);
  bar->title()->setFont(f);
  auto* mark = new Flame(bar);
  mark->setObjectName(QStringLiteral("viewOnceFlame"));
  mark->setFixedSize(20, 20);
  bar->addLeading(mark);
  layout->addWidget(bar);
  auto* body = new QWidget(this);
  new QStackedLayout(body);
  // The pane starts with its spinner running, so a media page needs no call to show one.
  _status = new StatusPane(body);
  body->layout()->addWidget(_status);
  layout->addWidget(body, 1);
  if (const auto text = textOf(content, "text")) {
    _status->showText(*text, 1.0, 22, 1.4);
  } else if (_media) {
    detached(load());
  }
}

ViewOnceScreen::~ViewOnceScreen() {
  LifeGuard::end(this);
  // The player lets go of the file before the file goes.
  if (_video) _video->release();
  // The path is set only after a video was written, so texts and pictures schedule nothing.
  if (!_file.isEmpty()) view_once_files::removeLater(_file);
}

void ViewOnceScreen::retry() {
  // Does nothing while a load runs or when none has failed, so a second call cannot start two
  // downloads at once.
  if (!_media || _loading || !_error) return;
  _error.reset();
  _status->setAction(std::nullopt);
  _status->showSpinner();
  detached(load());
}

void ViewOnceScreen::showBody(QWidget* widget) {
  auto* stack = static_cast<QStackedLayout*>(_status->parentWidget()->layout());
  stack->addWidget(widget);
  stack->setCurrentWidget(widget);
}

QCoro::Task<> ViewOnceScreen::load() {
  const LifeGuard alive(this);
  _loading = true;
  // Carried out of the catch block, so that success and failure share the check on the page's life
  // and the clearing of _loading.
  std::optional<QString> failure;
  try {
    auto fetching = guarded(this, fetcher()(*_media));
    std::optional<QByteArray> fetched = co_await std::move(fetching);
    if (!fetched || !alive) co_return;
    QByteArray bytes = std::move(*fetched);
    // A missing type compares unequal as well, so whatever is not marked VIDEO goes to the picture
    // view.
    if (_type == QStringLiteral("VIDEO")) {
      _file = view_once_files::write(bytes);
      // The player reads from the file, so the bytes held here are overwritten once they are
      // written out.
      bytes.fill('\0');
      _video = new VideoPlayerView(_status->parentWidget());
      _video->setObjectName(QStringLiteral("viewOnceVideo"));
      // Playback errors come by signal, outside the try block, so they set _error and bring the
      // status pane back themselves.
      connect(_video, &VideoPlayerView::failed, this, [this](const QString& error) {
        _error = l10n().viewOnceCouldNotLoad(error);
        static_cast<QStackedLayout*>(_status->parentWidget()->layout())->setCurrentWidget(_status);
        _status->showText(*_error, 0.7, 15);
      });
      showBody(_video);
      _video->open(QUrl::fromLocalFile(_file));
    } else {
      // In memory only: no cache of pictures or decodes holds it.
      _picture = new ZoomView(_status->parentWidget());
      _picture->setScaleRange(0.8, 2.5);
      _picture->setPicture(std::move(bytes));
      showBody(_picture);
    }
  } catch (...) {
    failure = failureText(std::current_exception());
  }
  if (!alive) co_return;
  _loading = false;
  if (failure) {
    _error = l10n().viewOnceCouldNotLoad(*failure);
    _status->showText(*_error, 0.7, 15);
    // The released content is only here now: offer it again rather than losing the message.
    _status->setAction(l10n().chatTryAgain(), [this] { retry(); });
  }
}

void ViewOnceScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    closeMediaPage(this);
    return;
  }
  // No saving and no copying from here.
  if (event->matches(QKeySequence::Save) || event->matches(QKeySequence::Copy)) {
    // Accepted without doing anything, so the shortcut does not travel on to a parent widget.
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ViewOnceScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
}

void ViewOnceScreen::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Qt::black); }

QCoro::Task<> openViewOnce(QWidget* contextWidget, DedaroRarod* central, RerazuRoziviv message) {
  // The window answers for the opening, not the chat that asked: the message is spent once the
  // phone answers, so a chat left meanwhile must not take its only showing with it.
  Navigator* const window = Navigator::outermost(contextWidget);
  QWidget* const context = window ? window : contextWidget;
  const LifeGuard alive(context);
  if (!central || !alive) co_return;
  std::optional<nlohmann::ordered_json> reply;
  QString error;
  try {
    auto opening = guarded(context, central->openViewOnce(std::move(message)));
    reply = co_await std::move(opening);
  } catch (...) {
    error = failureText(std::current_exception());
  }
  if (!alive) co_return;
  if (reply) {
    showOverWindow(context, new ViewOnceScreen(std::move(*reply)));
    co_return;
  }
  // Errors are told apart by words in their text; a changed wording would fall through to the
  // general notice below.
  if (error.contains(QStringLiteral("already_opened"))) {
    auto notice = showWarningNotice(context, l10n().viewOnceAlreadyOpened(), l10n().viewOnceAlreadyOpenedText());
    co_await std::move(notice);
    co_return;
  }
  // The heading is the same in both cases; a silent phone only gets a different explanation.
  const bool phoneSilent = error.contains(QStringLiteral("did not respond")) || error.contains(l10n().viewOncePhoneSilentError());
  auto notice = showErrorNotice(context, l10n().viewOnceCouldntOpen(),
                                phoneSilent ? l10n().viewOncePhoneSilent() : l10n().viewOnceTryAgainText());
  co_await std::move(notice);
}

}  // namespace bw
