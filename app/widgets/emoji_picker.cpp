/*
 * Runs the emoji browser, without sticker sending, in a frameless dialog and turns its callback
 * into an awaited answer. The coroutine builds and opens the dialog, then suspends; a pick fills a
 * shared slot and accepts the dialog, which resumes it to return the slot.
 */
#include "app/widgets/emoji_picker.h"

#include <QDialog>
#include <QLineEdit>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QVBoxLayout>

#include "app/theme/theme_controller.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/dialog_answer.h"
#include "app/widgets/emoji_browser.h"

namespace bw {
namespace {

constexpr int kWidth = 380;
constexpr int kHeight = 400;
constexpr double kCorner = 14;

const char* const kPickerName = "emojiPicker";

}  // namespace

QDialog* openEmojiPicker(QWidget* parent) {
  if (!parent) return nullptr;
  QDialog* found = nullptr;
  for (QDialog* d : parent->window()->findChildren<QDialog*>(QString::fromLatin1(kPickerName))) {
    // Only a visible dialog counts, as a closed one may still be among the window's children.
    if (d->isVisible()) found = d;
  }
  return found;
}

QCoro::Task<std::optional<QString>> pickEmoji(QWidget* parent) {
  if (!parent) co_return std::nullopt;
  auto* dialog = new QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint);
  dialog->setObjectName(QString::fromLatin1(kPickerName));
  dialog->setFixedSize(kWidth, kHeight);
  dialog->setAutoFillBackground(true);
  QPalette palette = dialog->palette();
  palette.setColor(QPalette::Window, appColors().surface);
  dialog->setPalette(palette);
  // The corners are clipped off the window itself.
  QPainterPath shape;
  shape.addRoundedRect(QRectF(0, 0, kWidth, kHeight), kCorner, kCorner);
  dialog->setMask(QRegion(shape.toFillPolygon().toPolygon()));
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 6, 0, 6);
  auto* browser = new EmojiBrowser(false);
  layout->addWidget(browser);
  // Owned by both the callback and the coroutine, so the pick can be read after the dialog is
  // gone.
  auto chosen = std::make_shared<std::optional<QString>>();
  browser->onEmoji = [dialog, chosen](const QString& emoji) {
    // The first pick wins; a further click before the dialog closes changes nothing.
    if (*chosen) return;
    *chosen = emoji;
    dialog->accept();
  };
  openDialogOver(parent, dialog);
  browser->searchField()->setFocus();
  auto answer = dialogAnswer(parent, dialog);
  const std::optional<int> result = co_await std::move(answer);
  if (!result) co_return std::nullopt;
  // A dialog that ended with a result but without a pick returns the slot still empty.
  co_return std::optional<QString>(*chosen);
}

}  // namespace bw
