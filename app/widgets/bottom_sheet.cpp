/*
 * Shows a panel of rows at the bottom of a dimmed window and hands the chosen row's value to the
 * waiting coroutine. bottomSheet() keeps the answer in its own frame and gives the sheet a pointer
 * to it. A row click, a press beside the panel, Esc or the end of `over` goes through finish(); if
 * the window is destroyed first, the sheet's destructor answers none.
 */
#include "app/widgets/bottom_sheet.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/theme/theme_controller.h"
#include "app/utils/one_shot.h"
#include "app/widgets/list_row.h"

namespace bw {

namespace {

constexpr int kPanelMaxWidth = 560;
constexpr int kRadius = 18;

using Answer = OneShot<std::optional<QString>>;

// The cover and its panel, one widget over the whole window so that it takes every click.
class BottomSheet : public QWidget {
 public:
  BottomSheet(QWidget* window, std::vector<PopupMenuItem> items, Answer* answer) : QWidget(window), _answer(answer) {
    // Presses on the cover must not travel on to the window it blocks.
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);
    _panel = new QWidget(this);
    auto* layout = new QVBoxLayout(_panel);
    layout->setContentsMargins(8, 18, 8, 14);
    layout->setSpacing(0);
    for (PopupMenuItem& item : items) {
      // Only the icon is moved out; the value is still needed for the row's name and handler.
      auto* row = new ListRow(std::move(item.icon), item.label, _panel);
      row->setObjectName(QStringLiteral("sheetRow:") + item.value);
      layout->addWidget(row);
      connect(row, &QAbstractButton::clicked, this, [this, value = item.value] { finish(value); });
      _rows.push_back(row);
    }
    window->installEventFilter(this);
    place();
    show();
    raise();
    // Keyboard focus starts on the first row, so the sheet can be used without a mouse.
    if (!_rows.empty()) _rows.front()->setFocus();
    if (ThemeController* theme = ThemeController::instance()) {
      // Colours are read at each paint, so a repaint is enough after a theme change.
      connect(theme, &ThemeController::changed, this, qOverload<>(&QWidget::update));
    }
  }
  ~BottomSheet() override {
    // Without this the caller would wait for ever when the window deletes the sheet. After
    // finish() the pointer is null and nothing is sent twice.
    if (_answer) _answer->set(std::nullopt);
  }

  void finish(std::optional<QString> value) {
    if (_answer) _answer->set(std::move(value));
    _answer = nullptr;
    hide();
    // Deferred, because finish() can run inside the click signal of one of the sheet's own rows.
    deleteLater();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
  }
  void mousePressEvent(QMouseEvent* event) override {
    // A press on the panel between the rows does nothing.
    if (!_panel->geometry().contains(event->position().toPoint())) finish(std::nullopt);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      finish(std::nullopt);
      return;
    }
    QWidget::keyPressEvent(event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0, 0, 0, 110));
    const QRectF panel = _panel->geometry();
    QPainterPath shape;
    // Extended 18 px past the window's lower edge, so the bottom corners are cut off and only the
    // top ones look round.
    shape.addRoundedRect(panel.adjusted(0, 0, 0, kRadius), kRadius, kRadius);
    p.fillPath(shape, appColors().surface);
    // The grab handle.
    p.setPen(Qt::NoPen);
    p.setBrush(appColors().divider);
    p.drawRoundedRect(QRectF(panel.center().x() - 18, panel.top() + 7, 36, 4), 2, 2);
  }

 private:
  void place() {
    setGeometry(parentWidget()->rect());
    const int width = std::min(kPanelMaxWidth, this->width());
    const int height = _panel->sizeHint().height();
    // A 1000 px window puts the 560 px panel at x = 220; one narrower than 560 is filled from side
    // to side.
    _panel->setGeometry((this->width() - width) / 2, this->height() - height, width, height);
  }

  // The answer lives in the coroutine's frame and may go before the sheet, which is then left with
  // null.
  QPointer<Answer> _answer;
  QWidget* _panel = nullptr;
  std::vector<ListRow*> _rows;
};

}  // namespace

QCoro::Task<std::optional<QString>> bottomSheet(QPointer<QWidget> over, std::vector<PopupMenuItem> items,
                                                QString objectName) {
  if (!over || !over->window()) co_return std::nullopt;
  Answer answer;
  auto* sheet = new BottomSheet(over->window(), std::move(items), &answer);
  sheet->setObjectName(objectName);
  // `over` can go while its window stays. With the sheet as context the connection ends with it.
  QObject::connect(over, &QObject::destroyed, sheet, [sheet] { sheet->finish(std::nullopt); });
  auto waiting = answer.wait();
  std::optional<QString> value = co_await waiting;
  co_return value;
}

QWidget* shownBottomSheet(const QString& objectName) {
  for (QWidget* w : QApplication::allWidgets()) {
    // The visibility test passes over a finished sheet still waiting for deletion.
    if (w->objectName() == objectName && w->isVisible() && dynamic_cast<BottomSheet*>(w)) return w;
  }
  return nullptr;
}

}  // namespace bw
