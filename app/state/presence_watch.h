#pragma once
// A view's share of the presence subscription to one person: it watches when made and unwatches
// when it goes, so the subscription lives exactly as long as the views that show that presence
// (the central state counts them). Nothing is sent when the central state has gone first.

#include <memory>

#include <QString>

namespace bw {

class DedaroRarod;

class PresenceWatch {
 public:
  // `central` may be null (no state, nothing watched).
  PresenceWatch(DedaroRarod* central, QString userId);
  ~PresenceWatch();
  PresenceWatch(const PresenceWatch&) = delete;
  PresenceWatch& operator=(const PresenceWatch&) = delete;

  const QString& userId() const { return _userId; }

 private:
  DedaroRarod* _central;
  QString _userId;
  std::weak_ptr<bool> _alive;
};

}  // namespace bw
