/*
 * Shows a ringing call as a rounded card and passes the user's choice on to CallState. The
 * constructor builds the widgets once and ends with _refresh, which also runs on
 * CallState::changed, so the texts and icons come from the state and not from the clicks. Decline
 * calls the state directly, while answering runs as a detached coroutine that may outlast the
 * card. The card keeps a reference to the CallState, which must therefore outlive it.
 */
#include "app/screens/calls/incoming_call_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/screens/calls/call_status.h"
#include "app/state/call_states.h"
#include "app/services/core/detached.h"
#include "app/utils/life_guard.h"
#include "app/widgets/avatar_circle.h"
#include "app/widgets/call_views.h"

namespace bw {
namespace {

constexpr int kWidth = 360;

}  // namespace

IncomingCallCard::IncomingCallCard(CallState& calls, QWidget* parent) : QWidget(parent), _calls(calls) {
  setObjectName(QStringLiteral("incomingCallCard"));
  setFixedWidth(kWidth);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 14, 14, 14);
  row->setSpacing(12);
  _avatar = new AvatarCircle(46, std::nullopt, Icon::person, this);
  row->addWidget(_avatar);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  _name = new QLabel(this);
  _name->setObjectName(QStringLiteral("callerName"));
  _name->setTextFormat(Qt::PlainText);
  _name->setFont(callFont(15, QFont::ExtraBold));
  _name->setStyleSheet(QStringLiteral("color: white;"));
  lines->addWidget(_name);
  _subtitle = new QLabel(this);
  _subtitle->setObjectName(QStringLiteral("callSubtitle"));
  _subtitle->setTextFormat(Qt::PlainText);
  _subtitle->setWordWrap(true);
  _subtitle->setFont(callFont(12.5));
  _subtitle->setStyleSheet(QStringLiteral("color: rgba(255,255,255,178);"));
  lines->addWidget(_subtitle);
  row->addLayout(lines, 1);
  _decline = new CallRoundButton(CallIcon::callEnd, 44, 22, this);
  _decline->setObjectName(QStringLiteral("declineCall"));
  // The decline look is set once here; the answer button gets its look in _refresh because its
  // icon depends on the call kind.
  _decline->setLook(CallIcon::callEnd, callColors::hangUp, Qt::white);
  connect(_decline, &QAbstractButton::clicked, this, [this] { _calls.declineCall(); });
  row->addWidget(_decline);
  _answer = new CallRoundButton(CallIcon::call, 44, 22, this);
  _answer->setObjectName(QStringLiteral("answerCall"));
  connect(_answer, &QAbstractButton::clicked, this, [this] { detached(_accept()); });
  row->addWidget(_answer);
  connect(&_calls, &CallState::changed, this, &IncomingCallCard::_refresh);
  _refresh();
}

QString IncomingCallCard::nameText() const { return _fullName; }
QString IncomingCallCard::subtitleText() const { return _subtitle->text(); }

void IncomingCallCard::_refresh() {
  _fullName = _calls.otherName();
  // The room for the name is the card width less margins, avatar, gap and two buttons with their
  // spacing: 360 - 16 - 46 - 12 - 112 - 14 = 160 px. A change to the row's layout must be repeated
  // here. The uncut name stays in _fullName for nameText.
  _name->setText(_name->fontMetrics().elidedText(_fullName, Qt::ElideRight, kWidth - 16 - 46 - 12 - 2 * (44 + 12) - 14));
  const bool video = _calls.kind == CallKind::video;
  // A conference id takes precedence over the call kind, so an invitation gets the same subtitle
  // for voice and video.
  _subtitle->setText(_calls.conferenceId ? l10n().callAddingYou(_fullName)
                                         : (video ? l10n().callIncomingVideo() : l10n().callIncomingVoice()));
  _avatar->setUrl(_calls.peer ? _calls.peer->fullAvatarUrl() : std::nullopt);
  _answer->setLook(video ? CallIcon::videocam : CallIcon::call, callColors::answer, Qt::white);
  _decline->setAccessibleName(l10n().callHangUp());
  _answer->setAccessibleName(video ? l10n().callIncomingVideo() : l10n().callIncomingVoice());
  // The subtitle wraps, so a new text can change the height; the width stays fixed.
  adjustSize();
}

QCoro::Task<> IncomingCallCard::_accept() {
  // Made before the first suspension, so that after the co_await it can tell whether the card
  // still exists before `this` is used.
  const LifeGuard alive(this);
  auto answering = guarded(this, _calls.acceptCall());
  const auto failure = co_await std::move(answering);
  // The card may be gone by now (the call ended meanwhile): then nothing is shown.
  if (!alive || !failure || !*failure) co_return;
  showCallError(this, **failure);
}

void IncomingCallCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 60));
  // The shadow reaches 2 px lower than the card body painted over it, which leaves a dark rim at
  // the bottom.
  p.drawRoundedRect(QRectF(rect()).adjusted(1, 2, -1, 0), 18, 18);
  p.setBrush(QColor(0xFF1E2329));
  p.drawRoundedRect(QRectF(rect()).adjusted(0, 0, -1, -2), 18, 18);
}

}  // namespace bw
