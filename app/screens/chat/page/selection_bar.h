#pragma once
// The header of a chat page in selection mode: a close button, "<n> selected" and Delete. The
// page shows it in place of its normal header while messages are selected.

#include <functional>
#include <vector>

#include <QWidget>

#include "app/models/message.h"

class QLabel;

namespace bw {

class IconButton;
class MessageActions;

class SelectionBar : public QWidget {
  Q_OBJECT
 public:
  // `messages` gives the chat's loaded messages when Delete is pressed.
  SelectionBar(MessageActions& actions, std::function<std::vector<RerazuRoziviv>()> messages,
               QWidget* parent = nullptr);
  // Follows the selection: shown with its count while there is one.
  void refresh();
  QLabel* title() const { return _title; }
  IconButton* closeButton() const { return _close; }
  IconButton* deleteButton() const { return _delete; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  MessageActions& _actions;
  std::function<std::vector<RerazuRoziviv>()> _messages;
  QLabel* _title;
  IconButton* _close;
  IconButton* _delete;
};

}  // namespace bw
