#include "app/main/root_view.h"

#include <QVBoxLayout>

namespace bw {

RootView::RootView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("rootView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

}  // namespace bw
