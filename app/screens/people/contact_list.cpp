/*
 * Filters contacts and paints them as rows. ContactFilter holds the contacts with lowercased
 * search keys and answers a query with indices; ContactListModel keeps those indices as its rows,
 * and ContactDelegate turns a row into a PersonRowLook. The delegate and the standalone PersonRow
 * widget both draw through paintPersonRow, so their rows look alike.
 */
#include "app/screens/people/contact_list.h"

#include <QMouseEvent>
#include <QPainter>

#include "app/theme/app_colors.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/avatar_circle.h"
#include "app/widgets/icons.h"
#include "app/widgets/panel_icons.h"

namespace bw {

namespace {

QString withoutBlanks(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    if (!c.isSpace()) out.append(c);
  }
  return out;
}

}  // namespace

// Fills _contacts and _keys in step, skipping an excluded person in both, because matches returns
// positions in _keys that are used to index _contacts.
void ContactFilter::setContacts(std::vector<ContactEntry> contacts, const std::set<QString>& excludeIds) {
  _contacts.clear();
  _keys.clear();
  for (ContactEntry& entry : contacts) {
    if (excludeIds.count(entry.user().id())) continue;
    // Has to come before the push below, which moves the entry away.
    _keys.push_back({entry.contactName().toLower(), entry.user().username().value_or(QString()).toLower(),
                     withoutBlanks(entry.user().phone().value_or(QString()))});
    _contacts.push_back(std::move(entry));
  }
}

// Returns indices in contact order; a blank query matches everyone. Names and usernames are
// compared with inner blanks kept, phones without: "49 170" becomes "49170" and is found in a
// phone stored as "+49 1701".
std::vector<int> ContactFilter::matches(const QString& query) const {
  const QString q = query.trimmed().toLower();
  const QString digits = withoutBlanks(q);
  std::vector<int> out;
  out.reserve(_keys.size());
  for (int i = 0; i < int(_keys.size()); ++i) {
    const Keys& k = _keys[i];
    if (q.isEmpty() || k.name.contains(q) || k.username.contains(q) || k.phone.contains(digits)) out.push_back(i);
  }
  return out;
}

ContactListModel::ContactListModel(QObject* parent) : QAbstractListModel(parent) {}

// Applies the current query to the new contacts. Both assignments stay inside the reset, since the
// old _rows may point past the end of the new list.
void ContactListModel::setContacts(std::vector<ContactEntry> contacts, const std::set<QString>& excludeIds) {
  beginResetModel();
  _filter.setContacts(std::move(contacts), excludeIds);
  _rows = _filter.matches(_query);
  endResetModel();
}

void ContactListModel::setQuery(const QString& query) {
  std::vector<int> rows = _filter.matches(query);
  // Stored even when the rows stay the same, because the next setContacts filters by it. Skipping
  // the reset in that case spares the views their selection.
  _query = query;
  if (rows == _rows) return;
  beginResetModel();
  _rows = std::move(rows);
  endResetModel();
}

int ContactListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

// Does not check the row, which must be below rowCount. The reference holds only until the next
// setContacts.
const ContactEntry& ContactListModel::entry(int row) const { return _filter.contacts()[_rows[row]]; }

QVariant ContactListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(_rows.size())) return {};
  const ContactEntry& e = entry(index.row());
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return e.contactName();
  if (role == UserIdRole) return e.user().id();
  return {};
}

// Lays the row out from both edges inwards. In a 320 px row at x = 0 the avatar spans 16 to 56 and
// the text starts at 70; with an end icon, which starts at 319 - 16 - 24 = 279, the text is 197 px
// wide and stops 12 px short of it.
void paintPersonRow(QPainter& p, const QRect& rect, const PersonRowLook& look, bool hovered) {
  const AppColors& c = appColors();
  p.save();
  if (hovered) p.fillRect(rect, compositeOver(c.accent, 0.08, c.surface));
  const int side = 16;
  const QRectF avatar(rect.left() + side, rect.top() + (rect.height() - 40) / 2.0, 40, 40);
  paintAvatar(p, avatar, look.avatarUrl, Icon::person);
  const int x = int(avatar.right()) + 14;
  const int endWidth = look.end == PersonRowLook::End::none ? 0 : 24 + 12;
  const QRect text(x, rect.top(), rect.right() - side - endWidth - x, rect.height());
  QFont bold = p.font();
  bold.setPixelSize(15);
  bold.setWeight(QFont::Bold);
  QFont small = p.font();
  small.setPixelSize(13);
  const int titleHeight = QFontMetrics(bold).height();
  const int subHeight = QFontMetrics(small).height();
  // Centres the two lines as one block, with 2 px between them.
  const int top = rect.top() + (rect.height() - titleHeight - 2 - subHeight) / 2;
  p.setFont(bold);
  p.setPen(c.text);
  p.drawText(QRect(text.left(), top, text.width(), titleHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QFontMetrics(bold).elidedText(look.title, Qt::ElideRight, text.width()));
  p.setFont(small);
  p.setPen(c.mutedText);
  p.drawText(QRect(text.left(), top + titleHeight + 2, text.width(), subHeight),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QFontMetrics(small).elidedText(look.subtitle, Qt::ElideRight, text.width()));
  const QRectF end(rect.right() - side - 24, rect.top() + (rect.height() - 24) / 2.0, 24, 24);
  if (look.end == PersonRowLook::End::chevron) paintIcon(p, Icon::chevronRight, end, c.mutedText);
  if (look.end == PersonRowLook::End::checkBox) {
    paintPanelIcon(p, look.checked ? PanelIcon::checkBoxChecked : PanelIcon::checkBox, end,
                   look.checked ? c.accent : c.mutedText);
  }
  p.restore();
}

ContactDelegate::ContactDelegate(std::function<bool(const QString&)> checked, QObject* parent)
    : QStyledItemDelegate(parent), _checked(std::move(checked)) {}

void ContactDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The cast is unchecked, so the view must use ContactListModel directly; a proxy model in
  // between would break it.
  const auto* model = static_cast<const ContactListModel*>(index.model());
  const ContactEntry& e = model->entry(index.row());
  PersonRowLook look;
  look.title = e.contactName();
  look.subtitle = e.user().phone().value_or(QString());
  look.avatarUrl = e.user().fullAvatarUrl();
  // An empty function means a list without check boxes. Otherwise it is asked at each paint, so a
  // changed choice needs only a repaint.
  if (_checked) {
    look.end = PersonRowLook::End::checkBox;
    look.checked = _checked(e.user().id());
  }
  paintPersonRow(*painter, option.rect, look, option.state & QStyle::State_MouseOver);
  // Drawn after the row, on its lowest pixel line, so the hover fill does not cover it; the last
  // row gets none.
  if (index.row() + 1 < model->rowCount()) {
    painter->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1), appColors().divider);
  }
}

QSize ContactDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return {320, kPersonRowHeight}; }

PersonRow::PersonRow(QWidget* parent) : QWidget(parent) {
  // Makes Qt repaint the row when the pointer enters or leaves, which the hover look in paintEvent
  // depends on.
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(kPersonRowHeight);
}

void PersonRow::setLook(PersonRowLook look) {
  _look = std::move(look);
  // The title is painted rather than held by a label, so assistive tools learn it from here.
  setAccessibleName(_look.title);
  update();
}

void PersonRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintPersonRow(p, rect(), _look, underMouse());
}

// Counts as a click only if the button is released inside the row, so moving off it first cancels
// the press.
void PersonRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

}  // namespace bw
