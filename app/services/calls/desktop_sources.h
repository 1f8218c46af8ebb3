#pragma once
// The screens and windows a call can share, as the picker reads them: a list with thumbnails of
// at most 320 by 180, and the changes a refresh finds (added, removed, a new thumbnail) as
// signals. The engine's list is made on a worker, never on the event loop; tests give their own.

#include <memory>
#include <vector>

#include <QImage>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include "app/services/calls/call_engine.h"

namespace bw {

struct ShareSource {
  using Kind = calls::DesktopSource::Kind;
  QString id;
  QString name;
  Kind kind = Kind::screen;
  QImage thumbnail;  // null when the source gave no picture
};

class DesktopSourceList : public QObject {
  Q_OBJECT
 public:
  using Kind = ShareSource::Kind;
  static constexpr QSize kThumbnail{320, 180};

  // The sources of `kind` now; an empty list when none can be listed.
  virtual QCoro::Task<std::vector<ShareSource>> load(Kind kind) = 0;
  // Looks again; what changed since the last look comes as the signals below.
  virtual void refresh(Kind kind) = 0;

 signals:
  void added(const ShareSource& source);
  void removed(const QString& id);
  void thumbnailChanged(const ShareSource& source);
};

// The engine's desktop capturers.
class EngineDesktopSources : public DesktopSourceList {
  Q_OBJECT
 public:
  explicit EngineDesktopSources(std::shared_ptr<calls::CallEngine> engine, QObject* parent = nullptr);
  QCoro::Task<std::vector<ShareSource>> load(Kind kind) override;
  void refresh(Kind kind) override;

 private:
  QCoro::Task<> _refresh(Kind kind);
  std::shared_ptr<calls::CallEngine> _engine;
  std::vector<ShareSource> _known;
  bool _refreshing = false;
};

}  // namespace bw
