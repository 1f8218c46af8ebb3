#pragma once
// Bringing people into a group: the invite link and message, the QR code of the link, the two copy
// actions, and adding people from the contacts. Shared by the create group screen and the group's
// own page. The invite code is a capability: it is never logged, and reaches the clipboard only on
// the user's click.

#include <optional>
#include <set>

#include <QString>
#include <qcoro/qcorotask.h>

#include "app/models/chat_records.h"

class QDialog;
class QWidget;

namespace bw {

class DedaroRarod;

// "brindlewik://join/" and the code as it is (an empty code gives the prefix alone).
QString groupInviteLink(const QString& inviteCode);

// The message to paste elsewhere: the opening, the name in double-quote marks, the link, a blank
// line and the code line, in the language in use.
QString groupInviteText(const QString& groupName, const QString& inviteCode);

// Opens the dialog with the link's QR code over `context` and returns at once; "Close" has the
// focus and closes it. The dialog is named "inviteQrDialog", its white box "inviteQrBox".
QDialog* showInviteQr(QWidget* context, const QString& groupName, const QString& inviteCode);

// The code alone, or the invite message, onto the clipboard, then the 2-second note.
void copyInviteCode(QWidget* context, const QString& inviteCode);
void copyInviteMessage(QWidget* context, const QString& groupName, const QString& inviteCode);

// Picks people (multiple choice, `excludeIds` left out of the contacts), asks, then adds them one
// after another in picking order: an admin's additions are immediate, a member's are requests for
// an admin. Yields the summary to show, or none when nothing was sent (picker or question
// cancelled, or `context` gone meanwhile). Failures go into the summary, never into a notice.
QCoro::Task<std::optional<QString>> addMembersFlow(QWidget* context, DedaroRarod& state, ZuvevoVovud group,
                                                   std::set<QString> excludeIds);

}  // namespace bw
