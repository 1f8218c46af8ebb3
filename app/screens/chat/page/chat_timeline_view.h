#pragma once
// The reversed message list of a chat page: offset 0 is the newest row at the bottom, the largest
// offset the oldest loaded row at the top. Paints only the rows on screen; a row is laid out
// once per window width and kept by its key while its content is unchanged, so rows added in
// front (older pages) leave the rows on screen where they are.

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QAbstractScrollArea>
#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QVariantAnimation>
#include <qcoro/qcorotask.h>

#include "app/screens/chat/bubbles/bubble_voice.h"
#include "app/models/chat_background.h"
#include "app/screens/chat/page/message_rows.h"

namespace bw {

class ChatTimelineView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit ChatTimelineView(QWidget* parent = nullptr);

  // `keepAlive` holds what the rows point into until the next rows replace them.
  void setRows(std::vector<ChatRow> rows, std::shared_ptr<const void> keepAlive = {});
  // Makes the bubble of a message row when it first comes into view.
  std::function<MessageBubble(const RerazuRoziviv&)> bubbleFor;
  const std::vector<ChatRow>& rows() const { return _rows; }
  // While set, a left click anywhere on a message row goes here and its bubble takes no pointer
  // input of its own (the rows of search results).
  std::function<void(const ChatRow&)> rowClick;
  // Drawn under the rows (a preset's colours, or a picture once loaded); none leaves the page colour.
  std::optional<ChatBackground> background;
  // Sets `background`; a new picture is loaded on a worker and drawn when it arrives.
  void setBackground(std::optional<ChatBackground> chosen);
  bool backgroundPictureLoaded() const { return !_backgroundPicture.isNull(); }

  double offset() const { return _offset; }
  // The offset of the oldest loaded end with the rows measured so far.
  double maxScrollExtent() const;
  void jumpTo(double offset);
  void animateTo(double offset, int ms);
  // An animated scroll runs (until its end, or until another scroll stops it).
  bool scrolling() const { return _animation.state() == QAbstractAnimation::Running; }

  // The row's index, or -1.
  int indexOf(const QString& key) const;
  // The row's place in viewport coordinates when it is on screen (built), else none.
  std::optional<QRectF> visibleRect(const QString& key);
  // Scrolls so that the row stands at `alignment` of the viewport (0 bottom, 1 top), measuring
  // the rows up to it first.
  void scrollToRow(int index, double alignment, int ms);

  void setFlashId(std::optional<QString> id);

  // The clock the date dividers name their days against (tests set it).
  std::function<QDateTime()> now;
  // The text of the date divider above a row, in the current language.
  QString dividerLabel(std::size_t index) const;
  // A message row's layout once it has been measured, and a point of its bubble in viewport
  // coordinates while the row is on screen.
  const BubbleLayout* layoutOf(const QString& key) const;
  std::optional<QPointF> viewportPoint(const QString& key, QPointF inBubble);
  // Selection mode: a click anywhere on a message row runs `onSelectTap` instead of reaching its
  // bubble (no menus, links or taps), and selected rows stand on the accent at 22 %.
  void setSelecting(bool selecting);
  bool selecting() const { return _selecting; }
  std::function<bool(const ChatRow&)> isSelected;
  std::function<void(const ChatRow&)> onSelectTap;
  // What a click on a row does instead of reaching its bubble: a search result's click, else the
  // selection's; none in plain reading.
  std::function<void(const ChatRow&)> rowTap() const;
  // The text selected in one bubble with the mouse (drag, or a double click for a word); Ctrl+C
  // copies it. A click that selects nothing keeps the bubble's own gestures.
  struct TextSelection {
    QString key;
    TextRange range;
  };
  const std::optional<TextSelection>& textSelection() const { return _textSelection; }
  QString selectedText() const;
  // Makes every layout anew (theme or language change).
  void relayout();
  // Lays out again the rows that draw this media URL (its picture's load changed).
  void relayoutMedia(const QString& mediaUrl);

  // Laid-out bubbles made since the start (each costs a text layout), for tests and benchmarks.
  int layoutsMade() const { return _layoutsMade; }
  static constexpr double kEstimatedRow = 64;

 signals:
  // After every change of the offset, by the user or in code.
  void scrolled();
  // After every setRows.
  void rowsChanged();
  // An animated scroll ended or was stopped.
  void scrollEnded();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  QCoro::Task<> _loadBackgroundPicture(CustomChatBackground custom);
  QImage _backgroundPicture;
  std::optional<QString> _backgroundPath;
  // A row's layout is shared: laying out or painting a picture may finish its load at once, and
  // the load re-lays that media, erasing the row's entry; whoever holds the layout keeps it.
  struct Cached {
    std::shared_ptr<const MessageBubble> bubble;
    double windowWidth = 0;
    std::shared_ptr<const BubbleLayout> layout;
  };
  double measure(std::size_t index);
  void measureUpTo(double coveredOffset);
  // The row's layout as last measured; null when it has none now.
  std::shared_ptr<const BubbleLayout> layoutAt(std::size_t index) const;
  double rowBottom(std::size_t index) const;  // distance of the row's bottom from the content's bottom
  void setOffset(double offset);
  void syncScrollBar();
  double windowWidth() const;
  // The row under a viewport point and the point in the bubble's coordinates.
  bool bubbleAt(QPointF point, std::size_t* index, QPointF* local);
  QPointF bubbleOrigin(std::size_t index, double rowTop) const;
  // Repaints the voice rows on screen whose look the player's change altered, and only those.
  void repaintVoiceRows();

  std::vector<ChatRow> _rows;
  std::shared_ptr<const void> _keepAlive;
  std::vector<double> _heights;  // negative: not measured yet
  double _heightsWidth = -1;     // the window width the heights were measured at
  std::map<QString, Cached> _cache;
  double _offset = 0;
  bool _syncing = false;
  std::optional<QString> _flashId;
  bool _selecting = false;
  QVariantAnimation _animation;
  QTimer _spinTimer;
  QElapsedTimer _clock;
  int _layoutsMade = 0;
  std::map<QString, VoiceView> _voiceViews;  // what each voice row on screen shows, by message id
  std::optional<QString> _voiceDrag;          // the row whose waveform the pointer is seeking on
  std::optional<TextSelection> _textSelection;
  bool _textDrag = false;                     // the left button went down on a bubble's text
};

}  // namespace bw
