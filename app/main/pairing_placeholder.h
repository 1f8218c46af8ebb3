#pragma once
// Stands where the pairing screen goes until it is built; it asks the service for nothing.

#include "app/screens/home/empty_chat_pane.h"

namespace bw {

inline QWidget* makePairingPlaceholder() {
  auto* page = new PlaceholderPage(QStringLiteral("Brindlewik"));
  page->setObjectName(QStringLiteral("pairingScreen"));
  return page;
}

}  // namespace bw
