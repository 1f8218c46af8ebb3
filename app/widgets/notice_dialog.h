#pragma once
// The app-wide notice: the outcome of a user action that cannot be shown in place. A window-modal
// dialog over the current window; the returned task completes when it has been closed (OK,
// Escape). Titles and messages are the callers' own texts and are shown as plain text.

#include <functional>
#include <optional>

#include <QString>
#include <qcoro/qcorotask.h>

#include "app/widgets/chat_icons.h"

class QDialog;
class QWidget;

namespace bw {

enum class NoticeKind { info, warning, error };

// "NoticeKind.info", "NoticeKind.warning", "NoticeKind.error".
QString noticeKindName(NoticeKind kind);

struct NoticeLink {
  ChatIcon icon = ChatIcon::document;
  QString label;
  std::function<void()> onTap;
};

struct NoticeOptions {
  std::optional<QString> detail;
  NoticeKind kind = NoticeKind::info;
  std::optional<NoticeLink> link;
};

QCoro::Task<> showNoticeDialog(QWidget* context, QString title, QString message, NoticeOptions options = {});
QCoro::Task<> showErrorNotice(QWidget* context, QString title, QString message,
                              std::optional<QString> detail = std::nullopt);
QCoro::Task<> showWarningNotice(QWidget* context, QString title, QString message,
                                std::optional<QString> detail = std::nullopt);
// A refused user name (the service's untranslated text holds "isn't available" or "taken") is a
// warning with fixed texts; any other failure an error notice with the error's text.
QCoro::Task<> showUsernameError(QWidget* context, std::exception_ptr error);

// An error's text form as the user reads it: a service error in the current language.
QString failureText(std::exception_ptr error);

// The notice a context shows now (the last opened one), for tests; null when none.
QDialog* currentNotice(QWidget* context);

}  // namespace bw
