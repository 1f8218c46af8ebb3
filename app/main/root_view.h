#pragma once
// The root view: the one place screens are placed. It chooses between the pairing screen and the
// home shell once those exist; until then it stays empty.

#include <QWidget>

namespace bw {

class RootView : public QWidget {
  Q_OBJECT
 public:
  explicit RootView(QWidget* parent = nullptr);
};

}  // namespace bw
