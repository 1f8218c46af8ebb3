/*
 * Builds the dialogs about a message: the choice of how to delete, the report, the list of readers
 * and the list of reactions. Each is a coroutine that returns early without a page widget, fills a
 * titled dialog, lets run() open it and wait, and then turns the outcome into its answer. Click
 * handlers write their answers into shared values, because the dialog no longer exists when the
 * coroutine reads them. The lists share the same scrolling column, person rows and close button,
 * and a small helper first groups reactions by emoji.
 */
#include "app/screens/chat/page/message_dialogs.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/state/dedaro_rarod.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/avatar_circle.h"
#include "app/widgets/confirm_dialog.h"
#include "app/widgets/dialog_answer.h"

namespace bw {

// Only the look is custom; clicks and keys are handled by the button base class. WA_Hover makes Qt
// repaint the row when the mouse enters or leaves, which the highlight in paintEvent() needs, and
// StrongFocus lets both Tab and a click reach it.
DialogRow::DialogRow(std::optional<MenuIcon> icon, QString label, QWidget* parent)
    : QAbstractButton(parent), _icon(icon) {
  setText(label);
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
  QFont f = font();
  f.setPixelSize(14);
  setFont(f);
}

QSize DialogRow::sizeHint() const {
  // Icon 20, gap 14, the text and 32 for the outer space: a text 100 pixels wide asks for 166 by
  // 44.
  return {int(20 + 14 + fontMetrics().horizontalAdvance(text()) + 32), 44};
}

void DialogRow::paintEvent(QPaintEvent*) {
  const AppColors& c = appColors();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Keyboard focus gets the same highlight as the mouse, so the current row can be seen without
  // one.
  if (underMouse() || hasFocus()) {
    p.setPen(Qt::NoPen);
    p.setBrush(compositeOver(c.accent, 0.10, c.surface));
    p.drawRoundedRect(rect(), 8, 8);
  }
  // Centred in the height: a row of 44 puts the icon at y = 12.
  if (_icon) paintMenuIcon(p, *_icon, QRectF(8, (height() - 20) / 2.0, 20, 20), c.text);
  p.setPen(c.text);
  // The text starts at 8 + 20 + 14 = 42 even without an icon, so the cancel row lines up with the
  // others. The same 42 is taken off the width.
  p.drawText(QRectF(8 + 20 + 14, 0, width() - 42, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

namespace {

// The format is set to plain text so that a name containing markup is shown as typed instead of
// being interpreted.
QLabel* plainLabel(const QString& text, QWidget* parent, int px = 14) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  QFont f = label->font();
  f.setPixelSize(px);
  label->setFont(f);
  return label;
}

void setColor(QWidget* w, const QColor& color) {
  QPalette palette = w->palette();
  // Labels draw with WindowText and text fields with Text, so both roles are set.
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  w->setPalette(palette);
}

// A titled dialog whose body the caller fills; it closes without an answer when `over` goes.
QDialog* titledDialog(QWidget* over, const QString& title, const char* name, QVBoxLayout** body) {
  // Made without a parent; run() later opens it over the page and sees to its deletion.
  auto* dialog = new QDialog();
  dialog->setObjectName(QString::fromLatin1(name));
  dialog->setWindowTitle(title);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->setSpacing(0);
  QLabel* heading = plainLabel(title, dialog, 18);
  heading->setObjectName(QStringLiteral("dialogTitle"));
  QFont f = heading->font();
  f.setWeight(QFont::DemiBold);
  heading->setFont(f);
  layout->addWidget(heading);
  layout->addSpacing(14);
  // Needs a live `over`, which is why each public function tests it before calling this.
  QObject::connect(over, &QObject::destroyed, dialog, &QDialog::reject);
  *body = layout;
  return dialog;
}

// Opens the dialog, waits for it and deletes it; the result code.
QCoro::Task<int> run(QPointer<QWidget> over, QDialog* dialog, QWidget* focus) {
  openDialogOver(over, dialog);
  // Comes after the opening, so the chosen widget and not the dialog's own first choice ends up
  // with the focus.
  if (focus) focus->setFocus();
  auto answer = dialogAnswer(over, dialog);
  const std::optional<int> result = co_await std::move(answer);
  // A wait that ends without a result counts as a rejection, so callers have only one kind of "no"
  // to handle.
  co_return result.value_or(QDialog::Rejected);
}

// A picture with the name beside it and, if given, a muted second line. The stretches above and
// below keep one or two lines centred against the 40 pixel avatar.
QWidget* personRow(QWidget* parent, const QString& name, const std::optional<QString>& avatarUrl,
                   const std::optional<QString>& second) {
  const AppColors& c = appColors();
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(4, 6, 4, 6);
  line->setSpacing(12);
  line->addWidget(new AvatarCircle(40, avatarUrl, Icon::person, row));
  auto* names = new QVBoxLayout();
  names->setSpacing(2);
  QLabel* nameLabel = plainLabel(name, row);
  nameLabel->setObjectName(QStringLiteral("personName"));
  setColor(nameLabel, c.text);
  names->addStretch(1);
  names->addWidget(nameLabel);
  if (second) {
    QLabel* hint = plainLabel(*second, row, 12);
    hint->setObjectName(QStringLiteral("personHint"));
    setColor(hint, c.mutedText);
    names->addWidget(hint);
  }
  names->addStretch(1);
  line->addLayout(names, 1);
  return row;
}

// A scrolling list 380 px wide.
QVBoxLayout* scrollingList(QVBoxLayout* body, QWidget* dialog, const char* name) {
  // Returns the column to fill, not the scroll area. The column's parentWidget() is the inner
  // widget, which callers use as the parent of their rows.
  auto* scroll = new QScrollArea(dialog);
  scroll->setObjectName(QString::fromLatin1(name));
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets the inner widget follow the width of the view, so with the horizontal bar off the rows
  // are laid out to fit.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFixedWidth(380);
  auto* inner = new QWidget(scroll);
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  scroll->setWidget(inner);
  body->addWidget(scroll);
  return column;
}

QPushButton* closeRow(QVBoxLayout* body, QDialog* dialog) {
  body->addSpacing(12);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto* close = new QPushButton(l10n().messageDialogClose(), dialog);
  close->setObjectName(QStringLiteral("dialogClose"));
  // As the default button it is also pressed by Enter. Closing rejects the dialog, which the
  // reactions dialog tells apart from a click on the own row.
  close->setDefault(true);
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
  row->addWidget(close);
  body->addLayout(row);
  return close;
}

}  // namespace

// Answers "me", "everyone" or nothing. Nothing stands for the cancel row and for a dialog closed
// in any other way, so callers need a single test.
QCoro::Task<std::optional<QString>> askDeleteChoice(QPointer<QWidget> over, QString title, bool offerEveryone) {
  if (!over) co_return std::nullopt;
  const auto& t = l10n();
  QVBoxLayout* body = nullptr;
  QDialog* dialog = titledDialog(over, title, "deleteDialog", &body);
  // Shared between the click handlers and this coroutine, since it has to outlast the dialog.
  auto answer = std::make_shared<std::optional<QString>>();
  // Adds one choice row. It captures by reference, which works because it is called only before
  // the first wait; the click handler inside takes copies, as it runs later.
  auto addChoice = [&](std::optional<MenuIcon> icon, const QString& label, const char* name,
                       std::optional<QString> value) {
    auto* row = new DialogRow(icon, label, dialog);
    row->setObjectName(QString::fromLatin1(name));
    row->setMinimumWidth(300);
    QObject::connect(row, &QAbstractButton::clicked, dialog, [dialog, answer, value] {
      *answer = value;
      // The cancel row carries no value and therefore rejects.
      value ? dialog->accept() : dialog->reject();
    });
    body->addWidget(row);
    return row;
  };
  // The row that gets the focus is the deletion with the smaller effect, not the one for everyone.
  DialogRow* forMe = addChoice(MenuIcon::bin, t.deleteForMe(), "deleteForMe", QStringLiteral("me"));
  if (offerEveryone) addChoice(MenuIcon::binCross, t.deleteForEveryone(), "deleteForEveryone", QStringLiteral("everyone"));
  addChoice(std::nullopt, t.dialogCancel(), "deleteCancel", std::nullopt);
  auto running = run(over, dialog, forMe);
  co_await std::move(running);
  std::optional<QString> value = *answer;
  co_return value;
}

// Returns the button pressed and the text entered. With no page widget, the default answer comes
// back.
QCoro::Task<ReportAnswer> askReport(QPointer<QWidget> over) {
  ReportAnswer answer;
  if (!over) co_return answer;
  const auto& t = l10n();
  QVBoxLayout* body = nullptr;
  QDialog* dialog = titledDialog(over, t.reportTitle(), "reportDialog", &body);
  QLabel* sentence = plainLabel(t.reportSentence(), dialog);
  sentence->setWordWrap(true);
  sentence->setFixedWidth(420);
  body->addWidget(sentence);
  body->addSpacing(12);
  auto* field = new QPlainTextEdit(dialog);
  field->setObjectName(QStringLiteral("reportDetails"));
  field->setPlaceholderText(t.reportHint());
  field->setFixedWidth(420);
  // Room for three lines and 16 pixels of padding: a line spacing of 17 gives 67.
  field->setFixedHeight(field->fontMetrics().lineSpacing() * 3 + 16);
  body->addWidget(field);
  body->addSpacing(16);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto* cancel = new QPushButton(t.dialogCancel(), dialog);
  cancel->setObjectName(QStringLiteral("reportCancel"));
  // Turned off on both buttons, so Qt does not pick one of them as the button Enter presses.
  cancel->setAutoDefault(false);
  auto* report = new QPushButton(t.menuReport(), dialog);
  report->setObjectName(QStringLiteral("reportSend"));
  report->setAutoDefault(false);
  report->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px;"
                                       " padding: 8px 20px; font-weight: 600; }")
                            .arg(appColors().accent.name(), appColors().onAccent.name()));
  // Stays unset when the dialog closes without either button, so that case can be told from
  // Cancel.
  auto result = std::make_shared<std::optional<bool>>();
  QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog, result] {
    *result = false;
    dialog->reject();
  });
  QObject::connect(report, &QPushButton::clicked, dialog, [dialog, result] {
    *result = true;
    dialog->accept();
  });
  row->addWidget(cancel);
  row->addWidget(report);
  body->addLayout(row);
  // Read while the field still exists, before the dialog is deleted.
  auto details = std::make_shared<QString>();
  // The finished signal comes for accepting and for rejecting alike, so the text is filled in
  // after a cancel too; the confirmed value decides whether it counts.
  QObject::connect(dialog, &QDialog::finished, field, [field, details] { *details = field->toPlainText().trimmed(); });
  auto running = run(over, dialog, field);
  co_await std::move(running);
  answer.confirmed = *result;
  answer.details = *details;
  co_return answer;
}

// Shows a record that is already loaded, and has no answer to give. Names come from nameFor, or
// are the bare user id without it.
QCoro::Task<> showReadByDialog(QPointer<QWidget> over, ReadByRecord record,
                               std::function<QString(const QString&)> nameFor) {
  if (!over) co_return;
  const auto& t = l10n();
  QVBoxLayout* body = nullptr;
  // The title takes two counts, those who have read and those who could: 3 readers among 5
  // eligible pass "3" and "5".
  QDialog* dialog = titledDialog(over, t.readByTitle(QString::number(record.readBy.size()), QString::number(record.eligible)),
                                 "readByDialog", &body);
  if (record.readBy.empty()) {
    QLabel* none = plainLabel(t.readByNoOne(), dialog);
    none->setObjectName(QStringLiteral("readByNoOne"));
    none->setFixedWidth(380);
    setColor(none, appColors().mutedText);
    body->addWidget(none);
  } else {
    QVBoxLayout* list = scrollingList(body, dialog, "readByList");
    for (const VudidiDuvodIvidev& member : record.readBy) {
      list->addWidget(personRow(list->parentWidget(), nameFor ? nameFor(member.user().id()) : member.user().id(),
                                member.user().fullAvatarUrl(), std::nullopt));
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    list->addStretch(1);
  }
  QPushButton* close = closeRow(body, dialog);
  auto running = run(over, dialog, close);
  co_await std::move(running);
}

// Turns the map of user to emoji into one group per emoji, in the order in which each emoji first
// turns up. Users a, b and c with x, y and x give x with a and c, then y with b. No reactions give
// no groups.
std::vector<ReactionGroup> groupReactions(const Reactions& reactions) {
  std::vector<ReactionGroup> groups;
  for (const auto& [userId, emoji] : reactions) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const ReactionGroup& g) { return g.emoji == emoji; });
    if (it == groups.end()) {
      groups.push_back({emoji, {userId}});
    } else {
      it->userIds.append(userId);
    }
  }
  return groups;
}

namespace {

// The own row of the reactions list: a click on it closes the dialog with the confirming answer.
class OwnRow : public QAbstractButton {
 public:
  OwnRow(QWidget* content, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("ownReaction"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The row was made under the list's widget; from here on it belongs to the button.
    content->setParent(this);
    // Lets clicks on the picture and the labels fall through to the button, which would not notice
    // them otherwise.
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(content);
  }

 protected:
  // Draws just the hover background; the content is a child widget and paints itself on top.
  void paintEvent(QPaintEvent*) override {
    if (!underMouse()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(compositeOver(appColors().accent, 0.08, appColors().surface));
    p.drawRoundedRect(rect(), 8, 8);
  }
};

}  // namespace

// Lists the groups under a heading each. True means that the user clicked their own row to remove
// the reaction; the removal itself is left to the caller.
QCoro::Task<bool> showReactionsDialog(QPointer<QWidget> over, std::vector<ReactionGroup> groups,
                                      std::optional<QString> ownId,
                                      std::function<ReactionPerson(const QString&)> personFor) {
  if (!over) co_return false;
  const auto& t = l10n();
  QVBoxLayout* body = nullptr;
  QDialog* dialog = titledDialog(over, t.reactionsTitle(), "reactionsDialog", &body);
  QVBoxLayout* list = scrollingList(body, dialog, "reactionsList");
  QWidget* inner = list->parentWidget();
  for (const ReactionGroup& group : groups) {
    // The emoji and the number of people who used it, such as 3 for a group of three ids.
    QLabel* header = plainLabel(group.emoji + QLatin1Char(' ') + QString::number(group.userIds.size()), inner, 16);
    header->setObjectName(QStringLiteral("reactionGroup"));
    setColor(header, appColors().text);
    list->addSpacing(6);
    list->addWidget(header);
    for (const QString& id : group.userIds) {
      // Without an ownId no row counts as one's own, so the list is then for reading only.
      const bool own = ownId && id == *ownId;
      const ReactionPerson person = personFor ? personFor(id) : ReactionPerson{id, std::nullopt};
      QWidget* row = personRow(inner, own ? t.youSelf() : person.name, person.avatarUrl,
                               own ? std::optional<QString>(t.reactionsClickToRemove()) : std::nullopt);
      if (own) {
        auto* button = new OwnRow(row, inner);
        // The only thing here that accepts the dialog, so an accepted result can stand for the
        // wish to remove the reaction.
        QObject::connect(button, &QAbstractButton::clicked, dialog, &QDialog::accept);
        list->addWidget(button);
      } else {
        list->addWidget(row);
      }
    }
  }
  list->addStretch(1);
  QPushButton* close = closeRow(body, dialog);
  auto running = run(over, dialog, close);
  const int result = co_await std::move(running);
  // The close button, Escape and the loss of the page all reject, and so give false.
  co_return result == QDialog::Accepted;
}

}  // namespace bw
