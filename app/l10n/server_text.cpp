/*
 * Translates error texts of the service by looking the whole text up in a hash. The hash holds
 * pointers to catalogue methods instead of finished strings. It can thus be built once, on the
 * first call, and still follow a later language change, because the method runs on the current
 * catalogue at each call.
 */
#include "app/l10n/server_text.h"

#include "app/l10n/tr.h"

#include <QHash>

namespace bw {

// Each key must equal the service's text to the last character, with its arrows, hyphens and full
// stops: "Message not found" matches, "Message not found." does not. Numbers are part of the key
// too, so the text for a full group matches with 256 members and with no other limit. When the
// service rewords a text, a new key is needed here; until then the reworded text is shown as it
// was sent. Entry takes no arguments, so texts.def entries with a placeholder cannot be used in
// this table.
QString localizeServerText(const QString& text) {
  using Entry = QString (AppLocalizations::*)() const;
  // Several service texts share one entry; for some the English entry differs from the service's text.
  static const QHash<QString, Entry> kEntries{
      {QStringLiteral("A computer is already linked. Unlink it first (Settings → Linked computers), then link this one."),
       &AppLocalizations::serverComputerAlreadyLinked},
      {QStringLiteral("Can't edit a deleted message"), &AppLocalizations::serverCantEditDeleted},
      {QStringLiteral("Can't report your own message"), &AppLocalizations::serverCantReportOwn},
      {QStringLiteral("Cannot block yourself"), &AppLocalizations::serverCannotBlockYourself},
      {QStringLiteral("Code is invalid or expired"), &AppLocalizations::serverCodeInvalidOrExpired},
      {QStringLiteral("Daily upload limit reached - try again tomorrow."), &AppLocalizations::serverDailyUploadLimit},
      {QStringLiteral("Editing window has expired"), &AppLocalizations::serverEditingWindowExpired},
      {QStringLiteral("Invalid code"), &AppLocalizations::serverInvalidInviteCode},
      {QStringLiteral("Invalid invite code"), &AppLocalizations::serverInvalidInviteCode},
      {QStringLiteral("Invalid group name"), &AppLocalizations::serverInvalidGroupName},
      {QStringLiteral("Make someone else admin before leaving - the group needs at least one."),
       &AppLocalizations::serverMakeSomeoneAdmin},
      {QStringLiteral("Make someone else admin first - the group needs at least one."),
       &AppLocalizations::serverMakeSomeoneAdmin},
      {QStringLiteral("Message could not be delivered"), &AppLocalizations::serverMessageNotDelivered},
      {QStringLiteral("Message not found"), &AppLocalizations::serverMessageNotFound},
      {QStringLiteral("No backup found"), &AppLocalizations::serverNoBackupFound},
      {QStringLiteral("No Brindlewik user found"), &AppLocalizations::serverNoUserFound},
      {QStringLiteral("User not found"), &AppLocalizations::serverNoUserFound},
      {QStringLiteral("Not a member of this group"), &AppLocalizations::serverNotGroupMember},
      {QStringLiteral("Not an active member"), &AppLocalizations::serverNotGroupMember},
      {QStringLiteral("Only the admin can rename this group"), &AppLocalizations::serverOnlyAdminRenames},
      {QStringLiteral("Please wait before requesting another code"), &AppLocalizations::serverWaitBeforeNewCode},
      {QStringLiteral("Sending too fast - please slow down."), &AppLocalizations::serverSendingTooFast},
      {QStringLiteral("Signed in on another phone"), &AppLocalizations::serverSignedInOnAnotherPhone},
      {QStringLiteral("This code expired - show a new one on the computer"), &AppLocalizations::serverCodeExpiredShowNew},
      {QStringLiteral("This username isn't available"), &AppLocalizations::serverUsernameUnavailable},
      {QStringLiteral("This group is full (256 members)"), &AppLocalizations::serverGroupFull},
      {QStringLiteral("Too many codes requested for this number. Try again tomorrow."),
       &AppLocalizations::serverTooManyCodesForNumber},
      {QStringLiteral("Too many requests - please slow down and try again shortly."),
       &AppLocalizations::serverTooManyRequests},
      {QStringLiteral("Too many requests - please wait a few minutes and try again."),
       &AppLocalizations::serverTooManyRequests},
      {QStringLiteral("Too many wrong attempts. Please request a new code."), &AppLocalizations::serverTooManyWrongAttempts},
      {QStringLiteral("Unsupported phone number format"), &AppLocalizations::serverUnsupportedPhoneFormat},
      {QStringLiteral("Invalid phone or code"), &AppLocalizations::serverUnsupportedPhoneFormat},
      {QStringLiteral("User has not set up encryption keys yet"), &AppLocalizations::serverNoEncryptionKeys},
      {QStringLiteral("User no longer exists"), &AppLocalizations::serverUserNoLongerExists},
  };
  // One lookup serves both the test and the value. "Invalid code" and "Invalid invite code" are
  // separate keys that lead to the same method, so the user reads one wording for both.
  const auto it = kEntries.constFind(text);
  // The parentheses around the member access are needed, because a call binds tighter than .*
  // does. An unknown text, the empty one included, is returned as it came.
  return it == kEntries.constEnd() ? text : (l10n().*(it.value()))();
}

}  // namespace bw
