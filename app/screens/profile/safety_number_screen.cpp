/*
 * Shows one person's safety number and lets the user copy it or record it as verified. The
 * constructor builds the widgets once, calls rebuild() for the spinner and then starts _load(),
 * which fills the optional fields or sets _error. rebuild() turns those fields into the visible
 * page, so it runs again after loading, after a successful marking and on a theme change. The
 * stack _body holds spinner, error and content in that order, and rebuild() picks among them
 * partly by index. Both coroutines hold a LifeGuard, because the page can be destroyed while they
 * wait for a reply.
 */
#include "app/screens/profile/safety_number_screen.h"

#include <functional>
#include <optional>

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/l10n/tr.h"
#include "app/screens/chat/page/chat_page_frame.h"
#include "app/screens/profile/page_bar.h"
#include "app/screens/profile/profile_icons.h"
#include "app/services/core/detached.h"
#include "app/state/dedaro_rarod.h"
#include "app/theme/app_colors.h"
#include "app/theme/theme_controller.h"
#include "app/utils/errors.h"
#include "app/utils/instant.h"
#include "app/widgets/chat_icons.h"
#include "app/widgets/floating_note.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/navigator.h"
#include "app/widgets/notice_dialog.h"
#include "app/utils/life_guard.h"

namespace bw {

namespace {


// Rows of items that wrap to the width, each row centred.
class CentredFlowLayout : public QLayout {
 public:
  CentredFlowLayout(QWidget* parent, int hGap, int vGap) : QLayout(parent), _hGap(hGap), _vGap(vGap) {}
  // QLayout leaves its items to the subclass. takeAt(0) returns null on the empty list, which ends
  // the loop.
  ~CentredFlowLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { _items.append(item); }
  int count() const override { return int(_items.size()); }
  // Out of range gives null, as QLayout requires of itemAt(): Qt walks a layout by counting up
  // until it gets null.
  QLayoutItem* itemAt(int i) const override { return _items.value(i); }
  QLayoutItem* takeAt(int i) override { return i >= 0 && i < _items.size() ? _items.takeAt(i) : nullptr; }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  // A trial run of place() that moves nothing. The zero height does no harm, since rows break on
  // the width alone.
  int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
  QSize sizeHint() const override { return minimumSize(); }
  QSize minimumSize() const override {
    QSize size;
    // The widest and tallest single item, not a sum, because a narrow layout can put every item on
    // its own row. The real height comes from heightForWidth().
    for (const QLayoutItem* item : _items) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
  }
  void setGeometry(const QRect& rect) override {
    // The base class stores the rectangle that geometry() returns; place() then moves the items.
    QLayout::setGeometry(rect);
    place(rect, true);
  }

 private:
  // Lays the items out in `rect` (when `apply`) and gives the height they take.
  int place(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    // Starts with one empty row, so rows.last() is valid from the first item on.
    QList<QList<QLayoutItem*>> rows(1);
    int rowWidth = 0;
    for (QLayoutItem* item : _items) {
      // An item is empty while its widget is hidden, so the labels that rebuild() hides take no
      // room here.
      if (item->isEmpty()) continue;
      const int w = item->sizeHint().width();
      // With a 14 px gap, 60 px items and 210 px of room, three items reach 208; a fourth would
      // need 282 and opens a new row. The test for an empty row lets an item wider than the area
      // stand alone instead of breaking forever onto fresh rows.
      if (!rows.last().isEmpty() && rowWidth + _hGap + w > area.width()) {
        rows.append(QList<QLayoutItem*>());
        rowWidth = 0;
      }
      rowWidth += (rows.last().isEmpty() ? 0 : _hGap) + w;
      rows.last().append(item);
    }
    int y = area.top();
    for (const auto& row : rows) {
      int width = 0, height = 0;
      for (QLayoutItem* item : row) {
        width += (width ? _hGap : 0) + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
      }
      // Half the spare width goes to the left: a 208 px row in 210 px starts 1 px in. A row wider
      // than the area starts at its left edge, not before it.
      int x = area.left() + std::max(0, (area.width() - width) / 2);
      for (QLayoutItem* item : row) {
        if (apply) item->setGeometry(QRect(QPoint(x, y), item->sizeHint()));
        x += item->sizeHint().width() + _hGap;
      }
      // Comparing addresses finds the last row, which gets no gap after it: three rows 22 px high
      // with 10 px gaps give 86.
      y += height + (&row == &rows.last() ? 0 : _vGap);
    }
    const QMargins m = contentsMargins();
    // y has counted rows and gaps alone, so the margins are added back; 86 with margins of 20
    // above and below gives 126.
    return y - area.top() + m.top() + m.bottom();
  }

  QList<QLayoutItem*> _items;
  int _hGap, _vGap;
};

// A rounded box filled with `fill` at `opacity`, with an optional 1 px border in `border`.
class RoundedBox : public QWidget {
 public:
  RoundedBox(QWidget* parent, int radius) : QWidget(parent), _radius(radius) { repaintOnThemeChange(this); }
  // Called at every paint, so a function that reads appColors() follows the theme without being
  // set again.
  std::function<QColor()> fill;
  double opacity = 1;
  // Drawn in its own colour; `opacity` thins the fill and leaves the border as it is.
  std::optional<QColor> border;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor colour = fill ? fill() : QColor();
    // Multiplies the alpha the colour already has: 0.5 at an opacity of 0.12 gives 0.06.
    colour.setAlphaF(colour.alphaF() * opacity);
    p.setPen(border ? QPen(*border, 1) : Qt::NoPen);
    p.setBrush(colour);
    // The half pixel inset puts the middle of the 1 px pen on pixel centres, so the border stays
    // sharp and inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _radius, _radius);
  }

 private:
  int _radius;
};

QFont pixelFont(const QFont& base, double px, QFont::Weight weight) {
  QFont f = base;
  f.setPixelSize(int(px + 0.5));
  f.setWeight(weight);
  return f;
}

// A missing key, a null and a number all give nullopt. The type is tested before get(), which
// would throw on a value that is not a string.
std::optional<QString> textField(const Json& reply, const char* key) {
  const auto it = reply.find(key);
  if (it == reply.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

// An engine time (UTC ISO-8601) in local time; none when absent or unreadable.
std::optional<QDateTime> localTimeOf(const Json& reply, const char* key) {
  const auto text = textField(reply, key);
  if (!text) return std::nullopt;
  const auto instant = Instant::parse(*text);
  if (!instant) return std::nullopt;
  // The local day can differ from the UTC one: 23:30 UTC on the 5th is already the 6th one hour
  // further east.
  return QDateTime::fromMSecsSinceEpoch(instant->millisSinceEpoch()).toLocalTime();
}

}  // namespace

SafetyNumberScreen::SafetyNumberScreen(DedaroRarod* central, ZevovoDoze u, QWidget* parent)
    : QWidget(parent), user(std::move(u)), _central(central) {
  setObjectName(QStringLiteral("safetyNumberScreen"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  _bar = new PageBar(l10n().safetyTitle(), this);
  _copy = new IconButton(
      [](QPainter& p, const QRectF& box, const QColor& color) { paintIconPaths(p, profileIconPaths(ProfileIcon::copy), box, color); },
      l10n().safetyCopy());
  _copy->setObjectName(QStringLiteral("safetyCopy"));
  connect(_copy, &QAbstractButton::clicked, this, &SafetyNumberScreen::copyNumber);
  _bar->addButton(_copy);
  layout->addWidget(_bar);

  _body = new QStackedWidget(this);
  layout->addWidget(_body, 1);
  // First of three pages. The order of the addWidget() calls fixes the indexes rebuild() uses: 0
  // spinner, 1 error, 2 content.
  _spinner = new ChatSpinner(_body, 32, 3, 0);
  _body->addWidget(_spinner);

  _errorLabel = new QLabel(_body);
  _errorLabel->setObjectName(QStringLiteral("safetyError"));
  _errorLabel->setTextFormat(Qt::PlainText);
  _errorLabel->setWordWrap(true);
  _errorLabel->setAlignment(Qt::AlignCenter);
  _errorLabel->setProperty("role", QStringLiteral("muted"));
  _errorLabel->setContentsMargins(24, 24, 24, 24);
  _body->addWidget(_errorLabel);

  QScrollArea* scroll = nullptr;
  QVBoxLayout* col = scrollingColumn(_body, &scroll);
  QWidget* column = col->parentWidget();

  auto* banner = new RoundedBox(column, 10);
  // Kept as a plain QWidget because RoundedBox is local to this source file; rebuild() casts it
  // back.
  _banner = banner;
  _banner->setObjectName(QStringLiteral("safetyBanner"));
  banner->opacity = 0.12;
  auto* bannerRow = new QHBoxLayout(banner);
  bannerRow->setContentsMargins(14, 14, 14, 14);
  bannerRow->setSpacing(10);
  _bannerIcon = new QLabel(banner);
  _bannerIcon->setFixedSize(22, 22);
  bannerRow->addWidget(_bannerIcon, 0, Qt::AlignTop);
  _bannerText = new QLabel(banner);
  _bannerText->setObjectName(QStringLiteral("safetyBannerText"));
  _bannerText->setTextFormat(Qt::PlainText);
  _bannerText->setWordWrap(true);
  _bannerText->setFont(pixelFont(font(), 14, QFont::DemiBold));
  bannerRow->addWidget(_bannerText, 1);
  col->addWidget(_banner);
  // Has to remain item 1 of the column, right after the banner: rebuild() finds this gap by its
  // index to collapse it.
  col->addSpacing(20);
  _explain = new QLabel(column);
  _explain->setObjectName(QStringLiteral("safetyExplain"));
  _explain->setTextFormat(Qt::PlainText);
  _explain->setProperty("role", QStringLiteral("muted"));
  _explain->setFont(pixelFont(font(), 14, QFont::Normal));
  _explain->setWordWrap(true);
  col->addWidget(_explain);
  col->addSpacing(24);

  auto* box = new RoundedBox(column, 12);
  _numberBox = box;
  _numberBox->setObjectName(QStringLiteral("safetyNumberBox"));
  box->fill = [] { return appColors().surface; };
  _flow = new CentredFlowLayout(box, 14, 10);
  _flow->setContentsMargins(12, 20, 12, 20);
  col->addWidget(_numberBox);
  col->addSpacing(28);

  _markButton = new QPushButton(column);
  _markButton->setObjectName(QStringLiteral("safetyMark"));
  _markButton->setProperty("role", QStringLiteral("elevated"));
  // Keeps Enter from pressing the button by itself if the page sits in a dialog.
  _markButton->setAutoDefault(false);
  connect(_markButton, &QPushButton::clicked, this, &SafetyNumberScreen::markVerified);
  col->addWidget(_markButton, 0, Qt::AlignHCenter);
  col->addStretch(1);

  _body->addWidget(scroll);

  if (ThemeController* theme = ThemeController::instance()) {
    connect(theme, &ThemeController::changed, this, &SafetyNumberScreen::rebuild);
  }
  // Shows the spinner, as _loading is still true. _load() comes last because it runs at once up to
  // its first wait and may call rebuild(), which needs all the widgets.
  rebuild();
  detached(_load());
}

QStringList SafetyNumberScreen::groupsOf(const QString& digits) {
  QStringList groups;
  // mid() stops at the end of the text, so 12 digits give pieces of 5, 5 and 2, and an empty text
  // gives an empty list.
  for (qsizetype at = 0; at < digits.size(); at += 5) groups.append(digits.mid(at, 5));
  return groups;
}

QString SafetyNumberScreen::grouped() const { return _digits ? groupsOf(*_digits).join(QLatin1Char(' ')) : QString(); }

QString SafetyNumberScreen::dateLine(const QDate& date) {
  // The width of 4 pads the year alone; day and month keep their natural length, as in 5.12.2026.
  return QStringLiteral("%1.%2.%3.").arg(date.day()).arg(date.month()).arg(date.year(), 4, 10, QLatin1Char('0'));
}

QString SafetyNumberScreen::name() const { return _central ? _central->resolve(user) : user.displayName(); }

QCoro::Task<> SafetyNumberScreen::_load() {
  const LifeGuard self(this);
  try {
    auto asking = _central->safetyNumber(user.id());
    const Json reply = co_await std::move(asking);
    // The page may be gone when the reply arrives, so this test comes before any member is
    // touched.
    if (!self) co_return;
    const auto digits = textField(reply, "digits");
    const auto keyHash = textField(reply, "keyHash");
    // Sends a reply without digits or key hash down the same path as a failed request. A missing
    // status is accepted below and counts as "never".
    if (!digits || digits->isEmpty() || !keyHash) throw StateError("bad_reply");
    // Set after the check, so _digits and _keyHash are either both present or both absent.
    _digits = digits;
    _keyHash = keyHash;
    _status = textField(reply, "status").value_or(QStringLiteral("never"));
    _verifiedAt = localTimeOf(reply, "verifiedAt");
  } catch (...) {
    // The request can also fail after the page has gone, so the handler needs its own test.
    if (!self) co_return;
    _error = l10n().safetyLoadFailed();
  }
  _loading = false;
  rebuild();
}

void SafetyNumberScreen::markVerified() {
  // Without a key hash there is nothing to mark, and while one marking runs further clicks are
  // dropped.
  if (!_keyHash || _marking) return;
  detached(_markVerified());
}

QCoro::Task<> SafetyNumberScreen::_markVerified() {
  const LifeGuard self(this);
  // Set before the first wait, so a second click already finds it.
  _marking = true;
  try {
    // Sends the hash that came in the same reply as the digits on screen, which ties the mark to
    // the number the user compared.
    auto marking = _central->markSafetyVerified(user.id(), *_keyHash);
    const Json reply = co_await std::move(marking);
    if (!self) co_return;
    _marking = false;
    // Updates the local state instead of loading again; rebuild() then shows the green or red
    // banner's new state. Without a readable time in the reply, the present moment stands in.
    _status = QStringLiteral("same");
    _verifiedAt = localTimeOf(reply, "verifiedAt").value_or(QDateTime::currentDateTime());
    rebuild();
  } catch (...) {
    if (!self) co_return;
    // Cleared on failure too, or the button would ignore later clicks. The status stays as it was.
    // C++ allows no co_await inside a handler, so the notice runs detached.
    _marking = false;
    detached(showErrorNotice(this, l10n().safetySaveFailed(), l10n().safetySaveHint()));
  }
}

void SafetyNumberScreen::copyNumber() {
  // The button is hidden until digits exist, but the method is public and can be called earlier.
  if (!_digits) return;
  QGuiApplication::clipboard()->setText(grouped());
  showFloatingNote(window(), l10n().safetyCopied());
}

// Safe to repeat in any state: it derives texts, colours and visibility afresh from the fields.
// Loading is tested first, then the error, then the content.
void SafetyNumberScreen::rebuild() {
  _bar->setTitle(l10n().safetyTitle());
  _copy->setVisible(bool(_digits));
  if (_loading) {
    _body->setCurrentWidget(_spinner);
    return;
  }
  if (_error) {
    _errorLabel->setText(*_error);
    _body->setCurrentIndex(1);
    return;
  }
  _body->setCurrentIndex(2);
  const QString who = name();
  const bool changed = _status == QStringLiteral("changed");
  const bool same = _status == QStringLiteral("same");
  // With "never", or a status that is neither of the two, there is no banner.
  _banner->setVisible(changed || same);
  if (changed || same) {
    const QColor colour = QColor::fromRgba(changed ? AppColors::kDestructive : AppColors::kPositive);
    auto* banner = static_cast<RoundedBox*>(_banner);
    // Captures the colour by value, since the function runs in later paints when this local is
    // gone.
    banner->fill = [colour] { return colour; };
    banner->border = changed ? std::optional<QColor>(colour) : std::nullopt;
    // A changed number wins over a stored date, so the date appears only while the status is
    // "same".
    const QString text = changed ? l10n().safetyChanged(who)
                         : _verifiedAt ? l10n().safetyVerifiedOn(dateLine(_verifiedAt->date()))
                                       : l10n().safetyVerified();
    _bannerText->setText(text);
    QPalette pal = _bannerText->palette();
    pal.setColor(QPalette::WindowText, colour);
    _bannerText->setPalette(pal);
    // A style sheet colour takes precedence over the palette, so the label gets the colour both
    // ways.
    _bannerText->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    const QIcon icon = iconImage(
        [changed, colour](QPainter& p, const QRectF& box) {
          if (changed) {
            paintChatIcon(p, ChatIcon::warning, box, colour);
          } else {
            paintProfileIcon(p, ProfileIcon::verifiedBadge, box, colour);
          }
        },
        22);
    _bannerIcon->setPixmap(icon.pixmap(22, 22));
    // fill and border are plain fields; assigning them repaints nothing by itself.
    _banner->update();
  }
  // A gap of 20 px follows the banner only when it is shown.
  if (auto* col = qobject_cast<QVBoxLayout*>(_banner->parentWidget()->layout())) {
    if (QSpacerItem* gap = col->itemAt(1)->spacerItem()) {
      // A hidden banner gives up its room but a spacer does not, so its height goes to 0.
      // changeSize() has no effect on the layout until it is invalidated.
      gap->changeSize(0, changed || same ? 20 : 0);
      col->invalidate();
    }
  }
  _explain->setText(l10n().safetyExplain(who));
  const QStringList groups = groupsOf(_digits.value_or(QString()));
  // Labels are made once and reused; a later rebuild with the same number adds none.
  while (_groupLabels.size() < groups.size()) {
    QFont digitsFont(QStringLiteral("Consolas"));
    digitsFont.setStyleHint(QFont::Monospace);  // Linux has no Consolas
    digitsFont.setPixelSize(17);
    digitsFont.setWeight(QFont::DemiBold);
    digitsFont.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    auto* group = new QLabel(_numberBox);
    group->setObjectName(QStringLiteral("safetyGroup"));
    group->setTextFormat(Qt::PlainText);
    group->setFont(digitsFont);
    _flow->addWidget(group);
    _groupLabels.append(group);
  }
  for (int i = 0; i < _groupLabels.size(); ++i) {
    // Surplus labels are hidden rather than deleted, and groups.value(i) gives them an empty text.
    _groupLabels[i]->setVisible(i < groups.size());
    _groupLabels[i]->setText(groups.value(i));
  }
  // The box may now wrap to another height, so the column has to ask for it again.
  _numberBox->updateGeometry();
  _markButton->setText(changed ? l10n().safetyUpdate() : l10n().safetyMark());
}

void SafetyNumberScreen::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), appColors().background); }

}  // namespace bw
