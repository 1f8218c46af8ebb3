#pragma once
// The central state tells its watchers at the end of the event-loop pass that changed it; screen
// tests that change it by hand let that pass end before they look.

#include <QCoreApplication>

#include "app/state/dedaro_rarod.h"

namespace bw::test {

inline void notifyNow(DedaroRarod& state) {
  state.notifyListeners();
  QCoreApplication::sendPostedEvents();
}

}  // namespace bw::test
