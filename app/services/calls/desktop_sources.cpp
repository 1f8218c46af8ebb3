/*
 * Lists the engine's shareable sources on a worker and turns the differences between two listings
 * into signals. load() stores its result in _known, and _refresh() compares a new listing with
 * that by id before it updates it. Both come back from the worker before they touch members, and
 * both first check that the object still exists.
 */
#include "app/services/calls/desktop_sources.h"

#include <QPointer>

#include "app/services/calls/video_renderer.h"
#include "app/services/core/detached.h"
#include "app/utils/worker.h"

namespace bw {
namespace {

std::vector<ShareSource> listOn(const std::shared_ptr<calls::CallEngine>& engine, ShareSource::Kind kind) {
  std::vector<ShareSource> out;
  for (const calls::DesktopSource& s : engine->desktopSources(kind)) {
    ShareSource source{QString::fromStdString(s.id), QString::fromStdString(s.name), s.kind, {}};
    // A source without a picture stays in the list with a null thumbnail. Scaling keeps the
    // proportions: 1920 by 1200 becomes 288 by 180.
    const QImage frame = frameImage(s.thumbnail);
    if (!frame.isNull())
      source.thumbnail = frame.scaled(DesktopSourceList::kThumbnail, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    out.push_back(std::move(source));
  }
  return out;
}

}  // namespace

EngineDesktopSources::EngineDesktopSources(std::shared_ptr<calls::CallEngine> engine, QObject* parent)
    : _engine(std::move(engine)) {
  setParent(parent);
}

QCoro::Task<std::vector<ShareSource>> EngineDesktopSources::load(Kind kind) {
  QPointer<EngineDesktopSources> self(this);
  // The job holds its own reference to the engine and does not use this object, which may go while
  // the listing runs.
  auto listing = runOnWorker([engine = _engine, kind] { return listOn(engine, kind); });
  std::vector<ShareSource> list = co_await std::move(listing);
  if (self) _known = list;
  co_return list;
}

void EngineDesktopSources::refresh(Kind kind) {
  // A call during a running refresh is dropped, not queued, even when it asks for the other kind.
  if (_refreshing) return;
  detached(_refresh(kind));
}

QCoro::Task<> EngineDesktopSources::_refresh(Kind kind) {
  QPointer<EngineDesktopSources> self(this);
  _refreshing = true;
  auto listing = runOnWorker([engine = _engine, kind] { return listOn(engine, kind); });
  std::vector<ShareSource> now;
  try {
    now = co_await std::move(listing);
  } catch (...) {
  }
  if (!self) co_return;
  _refreshing = false;
  for (const ShareSource& old : _known) {
    if (old.kind != kind) continue;
    if (std::none_of(now.begin(), now.end(), [&](const ShareSource& s) { return s.id == old.id; })) emit removed(old.id);
  }
  for (const ShareSource& s : now) {
    auto known = std::find_if(_known.begin(), _known.end(), [&](const ShareSource& k) { return k.id == s.id; });
    if (known == _known.end()) emit added(s);
    else if (known->thumbnail != s.thumbnail) emit thumbnailChanged(s);
  }
  // Only this kind is replaced. Were the other kind dropped as well, its next refresh would
  // announce all its sources as added again.
  std::erase_if(_known, [kind](const ShareSource& k) { return k.kind == kind; });
  _known.insert(_known.end(), now.begin(), now.end());
}

}  // namespace bw
