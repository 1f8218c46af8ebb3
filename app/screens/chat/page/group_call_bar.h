#pragma once
// The strip under a group page's header while a call of the group goes on that the user may
// join: its kind and a "Join" button.

#include <functional>
#include <optional>

#include <QWidget>

#include "app/models/call_kind.h"
#include "app/models/json.h"

class QLabel;
class QPushButton;

namespace bw {

class GroupCallBar : public QWidget {
 public:
  explicit GroupCallBar(QWidget* parent = nullptr);
  // Shows the bar for a joinable call's status map, hides it for none.
  void setCall(const std::optional<Json>& status);
  CallKind kind() const { return _kind; }
  QString text() const;
  QPushButton* joinButton() const { return _join; }
  std::function<void(CallKind)> onJoin;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  CallKind _kind = CallKind::audio;
  QLabel* _label;
  QPushButton* _join;
};

}  // namespace bw
