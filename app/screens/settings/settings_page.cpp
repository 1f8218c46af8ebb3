/*
 * Builds a title bar above a stack of three bodies (list, progress arc, message) and switches
 * between them by index. The add methods append widgets to the list's layout, which gives them
 * their parent, and connect callbacks with the page as context, so that they end with the page.
 * The navigator is looked up through the parent chain at each call, and both closing and pushing
 * go through it. A language change ends in refresh(), where a subclass sets its texts again.
 */
#include "app/screens/settings/settings_page.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/theme/app_theme.h"
#include "app/theme/theme_controller.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/navigator.h"

namespace bw {

namespace {

void paintBackArrow(QPainter& p, const QRectF& box, const QColor& color) {
  IconBox unit(p, box);
  p.setPen(iconPen(color, 2));
  QPainterPath path;
  polyline(path, {{20, 12}, {4, 12}});
  polyline(path, {{10, 6}, {4, 12}, {10, 18}});
  p.drawPath(path);
}

// A 1 px line at y = 8 in a 17 px high widget, which leaves 8 px free above and below. The colour
// is read while painting, so a repaint is enough to follow the theme.
class Divider : public QWidget {
 public:
  explicit Divider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(17);
    repaintOnThemeChange(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(0, 8, width(), 1, appColors().divider); }
};

// The centred column: the list's width up to 640 px, the rest margins.
class CentredColumn : public QWidget {
 public:
  explicit CentredColumn(QWidget* parent) : QWidget(parent) {}
};

}  // namespace

// Does not call refresh(): during construction a virtual call would reach the base version, not
// the subclass's.
SettingsPage::SettingsPage(bool pushed, QWidget* parent) : QWidget(parent), _pushed(pushed) {
  setFocusPolicy(Qt::StrongFocus);
  repaintOnThemeChange(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* bar = new QWidget(this);
  bar->setFixedHeight(56);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(pushed ? 8 : 20, 8, 16, 8);
  barRow->setSpacing(8);
  // On a page that is not pushed, _back stays null, and later uses must test for it.
  if (pushed) {
    _back = new IconButton(paintBackArrow, l10n().settingsClose(), bar);
    _back->setObjectName(QStringLiteral("settingsBack"));
    connect(_back, &QAbstractButton::clicked, this, &SettingsPage::close);
    barRow->addWidget(_back);
  }
  _title = new QLabel(bar);
  _title->setObjectName(QStringLiteral("settingsTitle"));
  QFont titleFont = _title->font();
  titleFont.setPixelSize(kAppBarTitlePx);
  titleFont.setWeight(QFont::Bold);
  _title->setFont(titleFont);
  barRow->addWidget(_title, 1);
  layout->addWidget(bar);

  // The order in which the bodies are added fixes their indices: list 0, progress 1, message 2.
  // The show methods and the queries below depend on it.
  _body = new QStackedWidget(this);
  _scroll = new QScrollArea(_body);
  _scroll->setFrameShape(QFrame::NoFrame);
  // Lets the holder follow the viewport's width, which the centring below needs.
  _scroll->setWidgetResizable(true);
  _scroll->viewport()->setAutoFillBackground(false);
  auto* holder = new QWidget(_scroll);
  auto* centring = new QHBoxLayout(holder);
  centring->setContentsMargins(0, 4, 0, 24);
  auto* column = new CentredColumn(holder);
  column->setObjectName(QStringLiteral("settingsList"));
  column->setMaximumWidth(kListWidth);
  column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  _list = new QVBoxLayout(column);
  _list->setContentsMargins(0, 0, 0, 0);
  _list->setSpacing(0);
  _list->setAlignment(Qt::AlignTop);
  // Only the column has a stretch factor, so it takes the width first, up to its maximum, and the
  // spacers share what is left. In a 1000 px wide viewport the column gets 640 px and each side
  // 180 px.
  centring->addStretch(0);
  centring->addWidget(column, 1, Qt::AlignTop);
  centring->addStretch(0);
  _scroll->setWidget(holder);
  _body->addWidget(_scroll);

  auto* progress = new QWidget(_body);
  auto* progressLayout = new QVBoxLayout(progress);
  progressLayout->addWidget(new ProgressArc(28, progress), 0, Qt::AlignCenter);
  _body->addWidget(progress);

  _message = new QLabel(_body);
  _message->setObjectName(QStringLiteral("settingsMessage"));
  _message->setProperty("role", QStringLiteral("muted"));
  _message->setAlignment(Qt::AlignCenter);
  _message->setWordWrap(true);
  // Without this QLabel would guess the format, and a text that looks like markup would be
  // rendered as such.
  _message->setTextFormat(Qt::PlainText);
  _message->setContentsMargins(24, 0, 24, 0);
  _body->addWidget(_message);
  layout->addWidget(_body, 1);
}

void SettingsPage::setTitle(const QString& title) { _title->setText(title); }
QString SettingsPage::title() const { return _title->text(); }

ListRow* SettingsPage::addRow(RowIcon icon, const QString& title, std::function<void()> onTap) {
  auto* row = new ListRow(std::move(icon), title);
  // An empty onTap is not connected, since calling an empty std::function throws; such a row does
  // nothing when clicked.
  if (onTap) connect(row, &QAbstractButton::clicked, this, std::move(onTap));
  _list->addWidget(row);
  return row;
}

SwitchRow* SettingsPage::addSwitch(RowIcon icon, const QString& title, std::function<void(bool)> onToggle) {
  auto* row = new SwitchRow(std::move(icon), title);
  // Connected without a test, so onToggle must be callable. It receives the value the row asks
  // for.
  connect(row, &SwitchRow::toggleRequested, this, std::move(onToggle));
  _list->addWidget(row);
  return row;
}

QLabel* SettingsPage::addHeading(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setProperty("role", QStringLiteral("muted"));
  QFont f = label->font();
  f.setPixelSize(12);
  f.setWeight(QFont::Bold);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  label->setFont(f);
  label->setContentsMargins(16, 12, 16, 6);
  _list->addWidget(label);
  return label;
}

void SettingsPage::addDivider() { _list->addWidget(new Divider(nullptr)); }

QLabel* SettingsPage::addText(const QString& text, Qt::Alignment alignment, bool plain) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(alignment);
  if (!plain) label->setProperty("role", QStringLiteral("muted"));
  label->setContentsMargins(16, 4, 16, 4);
  _list->addWidget(label);
  return label;
}

void SettingsPage::addWidget(QWidget* widget, Qt::Alignment alignment) { _list->addWidget(widget, 0, alignment); }
void SettingsPage::addSpacing(int px) { _list->addSpacing(px); }

void SettingsPage::showList() { _body->setCurrentIndex(0); }
void SettingsPage::showProgress() { _body->setCurrentIndex(1); }
void SettingsPage::showMessage(const QString& text) {
  _message->setText(text);
  _body->setCurrentIndex(2);
}
bool SettingsPage::showsProgress() const { return _body->currentIndex() == 1; }
bool SettingsPage::showsList() const { return _body->currentIndex() == 0; }
// The label keeps its last text when another body is shown, so the index decides whether that text
// counts.
QString SettingsPage::message() const { return _body->currentIndex() == 2 ? _message->text() : QString(); }

// The search starts at the parent and is not cached: a page built before it is placed in a
// navigator finds none until then.
Navigator* SettingsPage::navigator() const {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* nav = qobject_cast<Navigator*>(w)) return nav;
  }
  return nullptr;
}

// Takes ownership of the page in both cases; without a navigator it is deleted at once, so the
// caller must not use it afterwards. The focus moves to the new page so that Esc reaches that page
// and not the one below.
void SettingsPage::push(QWidget* page) {
  if (Navigator* nav = navigator()) {
    nav->push(page);
    page->setFocus();
  } else {
    delete page;
  }
}

void SettingsPage::close() {
  Navigator* nav = navigator();
  // The check for the current widget keeps a call on a covered page from popping the page above
  // it.
  if (_pushed && nav && nav->currentWidget() == this) nav->pop();
}

void SettingsPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    // The tooltip belongs to this class and no subclass can reach the button, so it is renewed
    // here and not in refresh().
    if (_back) _back->setTooltipText(l10n().settingsClose());
    refresh();
  }
}

void SettingsPage::keyPressEvent(QKeyEvent* event) {
  // Esc is consumed on a pushed page even if close() finds nothing to pop; elsewhere it goes on to
  // the base class.
  if (event->key() == Qt::Key_Escape && _pushed) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SettingsPage::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), appColors().background); }

}  // namespace bw
