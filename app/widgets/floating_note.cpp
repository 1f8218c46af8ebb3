/*
 * Builds a label as a child of the window, centres it near the bottom edge and lets a timer remove
 * it.
 */
#include "app/widgets/floating_note.h"

#include <QLabel>
#include <QTimer>

#include "app/theme/theme_controller.h"

namespace bw {

void showFloatingNote(QWidget* window, const QString& text, std::chrono::milliseconds duration) {
  if (!window) return;
  const AppColors& c = appColors();
  auto* note = new QLabel(window);
  note->setObjectName(QStringLiteral("floatingNote"));
  note->setTextFormat(Qt::PlainText);
  note->setText(text);
  note->setAttribute(Qt::WA_TransparentForMouseEvents);
  note->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; padding: 10px 16px; }")
                          .arg(c.text.name(), c.background.name()));
  note->adjustSize();
  note->move((window->width() - note->width()) / 2, window->height() - note->height() - 24);
  note->show();
  note->raise();
  // The note is the timer's context, so if the window dies first and takes the note along, the
  // call never fires.
  QTimer::singleShot(duration, note, &QObject::deleteLater);
}

}  // namespace bw
