#pragma once
// The card in the top right corner that rings for an incoming one-to-one call or an invitation
// into a conference: the caller, what rings, and the decline and answer buttons.

#include <QWidget>
#include <qcoro/qcorotask.h>

class QLabel;

namespace bw {

class AvatarCircle;
class CallRoundButton;
class CallState;

class IncomingCallCard : public QWidget {
  Q_OBJECT
 public:
  explicit IncomingCallCard(CallState& calls, QWidget* parent = nullptr);

  QString nameText() const;
  QString subtitleText() const;
  CallRoundButton* declineButton() const { return _decline; }
  CallRoundButton* answerButton() const { return _answer; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void _refresh();
  QCoro::Task<> _accept();

  CallState& _calls;
  AvatarCircle* _avatar = nullptr;
  QLabel* _name = nullptr;
  QLabel* _subtitle = nullptr;
  QString _fullName;
  CallRoundButton* _decline = nullptr;
  CallRoundButton* _answer = nullptr;
};

}  // namespace bw
