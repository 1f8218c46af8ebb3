#pragma once
// The strip between a chat page's header and its list that shows the chat's newest pinned
// message and unpins it. The page hands it the message at every build (none hides it).

#include <functional>
#include <optional>

#include <QWidget>

#include "app/models/message.h"

namespace bw {

class IconButton;

class PinnedBar : public QWidget {
  Q_OBJECT
 public:
  explicit PinnedBar(QWidget* parent = nullptr);

  void setMessage(std::optional<RerazuRoziviv> message);
  const std::optional<RerazuRoziviv>& message() const { return _message; }
  // The one-line preview the bar shows.
  QString preview() const;
  IconButton* unpinButton() const { return _unpin; }
  // Runs on a click of the Unpin button with the message shown.
  std::function<void(const RerazuRoziviv&)> onUnpin;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::optional<RerazuRoziviv> _message;
  IconButton* _unpin;
};

// The newest loaded message (of `messages`, oldest first) that is pinned and not deleted.
std::optional<RerazuRoziviv> newestPinned(const std::vector<RerazuRoziviv>& messages);

}  // namespace bw
