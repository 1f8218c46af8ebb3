/*
 * Builds the notice dialog, opens it and lets a coroutine wait until it is closed.
 * `showNoticeDialog` does the work: the error, warning and user-name functions choose the kind and
 * the texts and hand its task on, and `buildNotice` lays out the widgets from the options. Whether
 * `kindColor` gives a colour decides the look: with one the notice has a badge, a coloured title
 * and a coloured button, without one it has none of them. The dialog and its button are found
 * again by object name, so the names set while building must match the later lookups.
 */
#include "app/widgets/notice_dialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/services/api/api_client.h"
#include "app/theme/theme_controller.h"
#include "app/utils/errors.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/dialog_answer.h"

namespace bw {
namespace {

// The leading FF is the alpha byte, which `fromRgba` keeps; `name()` drops it, so the style sheets
// below receive #f5a524.
constexpr QRgb kAmber = 0xFFF5A524;

std::optional<QColor> kindColor(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::warning: return QColor::fromRgba(kAmber);
    case NoticeKind::error: return QColor::fromRgba(AppColors::kAlert);
    case NoticeKind::info: break;
  }
  return std::nullopt;
}

// The round badge of a warning or an error.
class Badge : public QWidget {
 public:
  Badge(ChatIcon icon, QColor color, QWidget* parent) : QWidget(parent), _icon(icon), _color(color) {
    setFixedSize(36, 36);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // A copy is faded for the disc, so that the icon drawn on it keeps the full colour.
    QColor fill = _color;
    fill.setAlphaF(0.15);
    p.setBrush(fill);
    p.drawEllipse(rect());
    // The 22 px icon sits centred in the 36 px badge (7 + 22 + 7), so this box has to follow any
    // change of the fixed size.
    paintChatIcon(p, _icon, QRectF(7, 7, 22, 22), _color);
  }

 private:
  ChatIcon _icon;
  QColor _color;
};

// The clickable link row: icon, gap, underlined label; highlighted under the pointer.
class LinkRow : public QWidget {
 public:
  LinkRow(NoticeLink link, QWidget* parent) : QWidget(parent), _link(std::move(link)) {
    setObjectName(QStringLiteral("noticeLink"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    QFont f = font();
    f.setPixelSize(13);
    f.setUnderline(true);
    setFont(f);
    // The taller of icon and text, plus 6 px above and below: a 16 px font gives 18 + 12 = 30, and
    // the icon is then painted from y = 6.
    setFixedHeight(std::max(18, fontMetrics().height()) + 12);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const AppColors& c = appColors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
      QColor hover = c.accentText;
      hover.setAlphaF(0.08);
      p.setPen(Qt::NoPen);
      p.setBrush(hover);
      p.drawRoundedRect(rect(), 8, 8);
    }
    paintChatIcon(p, _link.icon, QRectF(0, (height() - 18) / 2.0, 18, 18), c.accentText);
    p.setPen(c.accentText);
    // The label starts at 26: the 18 px icon and a gap of 8.
    p.drawText(QRectF(26, 0, width() - 26, height()), Qt::AlignVCenter | Qt::AlignLeft, _link.label);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Acts on release and only inside the row, so dragging off it before letting go cancels the
    // click. A link without `onTap` does nothing, and the tap itself does not close the notice.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _link.onTap) _link.onTap();
  }

 private:
  NoticeLink _link;
};

QLabel* plainLabel(const QString& text, const char* name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  // Left to detect the format itself, a label would render a text holding tags such as <b> as rich
  // text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setText(text);
  return label;
}

QDialog* buildNotice(QWidget* context, const QString& title, const QString& message, const NoticeOptions& options) {
  const AppColors& c = appColors();
  // Being a child of the context's window is also what lets `currentNotice` find the dialog;
  // without a context it has no parent.
  auto* dialog = new QDialog(context ? context->window() : nullptr);
  dialog->setObjectName(QStringLiteral("noticeDialog"));
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setProperty("noticeKind", noticeKindName(options.kind));
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 22, 24, 18);
  layout->setSpacing(0);

  const std::optional<QColor> color = kindColor(options.kind);
  auto* titleRow = new QHBoxLayout();
  titleRow->setSpacing(12);
  if (color) {
    auto* badge = new Badge(options.kind == NoticeKind::warning ? ChatIcon::warning : ChatIcon::errorOutline, *color, dialog);
    badge->setObjectName(QStringLiteral("noticeBadge"));
    // Aligned to the top, the badge stays beside the first line when a long title wraps.
    titleRow->addWidget(badge, 0, Qt::AlignTop);
  }
  QLabel* titleLabel = plainLabel(title, "noticeTitle", dialog);
  QFont tf = titleLabel->font();
  tf.setPixelSize(18);
  tf.setWeight(QFont::DemiBold);
  titleLabel->setFont(tf);
  if (color) titleLabel->setStyleSheet(QStringLiteral("color: %1;").arg(color->name()));
  titleRow->addWidget(titleLabel, 1);
  layout->addLayout(titleRow);
  layout->addSpacing(16);

  auto* content = new QWidget(dialog);
  content->setObjectName(QStringLiteral("noticeContent"));
  // The fixed width gives the wrapping labels a definite width to compute their height from. With
  // the side margins the dialog is at least 24 + 380 + 24 = 428 px wide.
  content->setFixedWidth(380);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(plainLabel(message, "noticeMessage", content));
  // Presence decides, not content: a detail that is set but empty still adds the spacing and a
  // label.
  if (options.detail) {
    column->addSpacing(10);
    QLabel* detail = plainLabel(*options.detail, "noticeDetail", content);
    QFont df = detail->font();
    df.setPixelSize(13);
    detail->setFont(df);
    detail->setStyleSheet(QStringLiteral("color: %1;").arg(c.mutedText.name()));
    column->addWidget(detail);
  }
  if (options.link) {
    column->addSpacing(6);
    column->addWidget(new LinkRow(*options.link, content));
  }
  layout->addWidget(content);
  layout->addSpacing(20);

  auto* ok = new QPushButton(l10n().dialogOk(), dialog);
  ok->setObjectName(QStringLiteral("noticeOk"));
  // As the default button, OK is also triggered by Enter; Escape goes through the dialog's own
  // reject.
  ok->setDefault(true);
  ok->setAutoDefault(true);
  if (color) {
    ok->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px;"
                                     " padding: 8px 20px; font-weight: 600; }")
                          .arg(color->name()));
  }
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(ok);
  layout->addLayout(buttons);
  ok->setFocus();
  return dialog;
}

}  // namespace

QString noticeKindName(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::info: return QStringLiteral("NoticeKind.info");
    case NoticeKind::warning: return QStringLiteral("NoticeKind.warning");
    case NoticeKind::error: return QStringLiteral("NoticeKind.error");
  }
  // Reached only by a value outside the three enumerators.
  return {};
}

// Rethrows the stored exception to learn its type. A service error gives its own text; every other
// type is swallowed by the empty handler and, like a null `error`, which skips the rethrow, falls
// through to `errorText`.
QString failureText(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ApiException& e) {
    return e.toString();
  } catch (...) {
  }
  return errorText(error);
}

// The parameters are taken by value because they live on in the coroutine's frame while it is
// suspended. A QCoro task starts at once, so the dialog is built and opened within the call,
// before the caller awaits anything. `context` is not touched here after the wait.
QCoro::Task<> showNoticeDialog(QWidget* context, QString title, QString message, NoticeOptions options) {
  QDialog* dialog = buildNotice(context, title, message, options);
  // Deleted on close, the dialog would be gone before its answer arrives; it is deleted after it.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  // Through the navigator, so that the lock cover holds it and popping to the first page closes it.
  if (context) {
    openDialogOver(context, dialog);
  } else {
    dialog->open();
  }
  // Looked up by the name given in `buildNotice`; the result is used unchecked, so the button must
  // keep that name.
  dialog->findChild<QPushButton*>(QStringLiteral("noticeOk"))->setFocus();
  // Waited for on behalf of the asking widget: when it goes, the notice stays up for the user.
  auto answer = dialogAnswer(context, dialog, WhenOwnerGoes::stay);
  co_await std::move(answer);
}

QCoro::Task<> showErrorNotice(QWidget* context, QString title, QString message, std::optional<QString> detail) {
  // Not a coroutine itself: it returns the inner task, whose frame owns the moved texts.
  return showNoticeDialog(context, std::move(title), std::move(message), {std::move(detail), NoticeKind::error, {}});
}

QCoro::Task<> showWarningNotice(QWidget* context, QString title, QString message, std::optional<QString> detail) {
  return showNoticeDialog(context, std::move(title), std::move(message), {std::move(detail), NoticeKind::warning, {}});
}

QCoro::Task<> showUsernameError(QWidget* context, std::exception_ptr error) {
  QString tested;
  try {
    std::rethrow_exception(error);
  } catch (const ApiException& e) {
    // The raw message is tested rather than the text shown to the user, so the match does not
    // depend on the language of the app.
    tested = e.message;
  } catch (...) {
    tested = failureText(error);
  }
  // The comparison is case-sensitive. A message such as "username is taken" leads to the warning
  // with its hint to try another; one with neither phrase goes on to the error notice below.
  if (tested.contains(QStringLiteral("isn't available")) || tested.contains(QStringLiteral("taken"))) {
    return showWarningNotice(context, l10n().usernameNotAvailable(), l10n().usernameTaken(), l10n().usernameTryAnother());
  }
  return showErrorNotice(context, l10n().usernameChangeFailed(), failureText(error));
}

QDialog* currentNotice(QWidget* context) {
  QWidget* top = context ? context->window() : nullptr;
  if (!top) return nullptr;
  const auto notices = top->findChildren<QDialog*>(QStringLiteral("noticeDialog"));
  // Siblings are listed in the order they were added, so walking from the back meets the newest
  // notice first. Hidden ones, closed but not yet deleted or held back by a covered navigator, are
  // passed over.
  for (auto it = notices.rbegin(); it != notices.rend(); ++it) {
    if ((*it)->isVisible()) return *it;
  }
  return nullptr;
}

}  // namespace bw
