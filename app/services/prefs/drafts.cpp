/*
 * Keeps each composer's unsent text in two places, the process-wide map that previews read and the
 * preference store that survives a restart. An edit restarts a timer, and when it runs out save()
 * reads the composer, queues the map update and writes the store. Edits count only after restore()
 * has set _ready, so restore() has to run first for each keeper. dispose() takes the last text
 * when the page closes.
 */
#include "app/services/prefs/drafts.h"

#include "app/services/prefs/preference_store.h"

namespace bw {
namespace {

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

bool& loadedOnce() {
  static bool loaded = false;
  return loaded;
}

}  // namespace

DraftMap& DraftKeeper::all() {
  static DraftMap map;
  return map;
}

void DraftKeeper::resetForTests() {
  loadedOnce() = false;
  all().setValue({});
}

DraftKeeper::DraftKeeper(QString chatKey, TextController* controller, std::function<bool()> isPaused, QObject* parent)
    : QObject(parent), _chatKey(std::move(chatKey)), _controller(controller), _isPaused(std::move(isPaused)) {
  _timer.setSingleShot(true);
  _timer.setInterval(kSaveDelayMs);
  connect(&_timer, &QTimer::timeout, this, [this] { save(); });
  connect(_controller, &TextController::changed, this, &DraftKeeper::_changed);
}

DraftKeeper::~DraftKeeper() {
  if (_listening) dispose();
}

QCoro::Task<> DraftKeeper::loadAll() {
  if (loadedOnce()) co_return;
  // Set before the first suspension, so a second call made while the keys are being read does not
  // load twice. It stays set after a failure too.
  loadedOnce() = true;
  try {
    PreferenceStore& store = PreferenceStore::instance();
    QHash<QString, QString> drafts;
    const QStringList keys = co_await store.keys();
    for (const QString& key : keys) {
      if (!key.startsWith(QStringLiteral("draft_"))) continue;
      const std::optional<QString> text = co_await store.getString(key);
      // The prefix has six characters, so "draft_42" becomes the map key "42".
      if (text && !isBlank(*text)) drafts.insert(key.mid(6), *text);
    }
    all().setValue(std::move(drafts));
  } catch (...) {
    // The previews stay as they were; each chat fills its own entry when edited.
  }
}

std::optional<QString> DraftKeeper::previewFor(const QString& chatKey) {
  const auto it = all().value().constFind(chatKey);
  if (it == all().value().constEnd()) return std::nullopt;
  const QString trimmed = it->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return QString(trimmed).replace(u'\n', u' ');
}

QCoro::Task<> DraftKeeper::restore() {
  QPointer<DraftKeeper> self(this);
  try {
    const std::optional<QString> stored = co_await PreferenceStore::instance().getString(_key());
    if (!self) co_return;
    // A composer that already holds text wins over the stored draft.
    if (stored && !stored->isEmpty() && _controller && _controller->text().isEmpty()) _controller->setText(*stored);
  } catch (...) {
  }
  // Set after a failed read as well, or this chat's edits would not be saved. Before this point an
  // empty composer must not be saved, as it would remove the stored draft.
  if (self) _ready = true;
}

void DraftKeeper::_changed() {
  if (!_ready || _isPaused()) return;
  // Starting a running timer restarts it, so the save comes 400 ms after the last edit, not the
  // first.
  _timer.start();
}

QCoro::Task<> DraftKeeper::save() {
  _timer.stop();
  if (!_ready || _isPaused() || !_controller) co_return;
  const QString text = _controller->text();
  _remember(_chatKey, text);
  auto stored = _store(_key(), text);
  co_await std::move(stored);
}

void DraftKeeper::dispose() {
  if (!_listening) return;
  _listening = false;
  if (_controller) disconnect(_controller, nullptr, this, nullptr);
  if (_ready && !_isPaused() && _controller) {
    const QString text = _controller->text();
    _timer.stop();
    _remember(_chatKey, text);
    // _store is static and holds its own copies, so it needs nothing of the keeper once that is
    // gone.
    _store(_key(), text);  // not waited for: the page is closing
  }
  _timer.stop();
}

QCoro::Task<> DraftKeeper::_store(QString key, QString text) {
  try {
    if (isBlank(text)) {
      co_await PreferenceStore::instance().remove(key);
    } else {
      co_await PreferenceStore::instance().setString(key, text);
    }
  } catch (...) {
    // A draft that could not be stored still shows for this run.
  }
}

void DraftKeeper::_remember(const QString& chatKey, const QString& text) {
  // Runs after the current step, not within the caller.
  QTimer::singleShot(0, &all(), [chatKey, text] {
    QHash<QString, QString> next = all().value();
    if (!isBlank(text)) {
      // An unchanged text returns before setValue, so listeners of the map are not notified for
      // nothing.
      const auto it = next.constFind(chatKey);
      if (it != next.constEnd() && *it == text) return;
      next.insert(chatKey, text);
    } else if (next.remove(chatKey) == 0) {
      return;
    }
    all().setValue(std::move(next));
  });
}

}  // namespace bw
