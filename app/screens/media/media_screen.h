#pragma once
// MediaScreen ("Media, links and docs"): everything of one chat worth finding again, in four
// tabs: pictures and videos in a grid, the links of text messages, documents and voice notes.
// While it is open it pages the chat's whole older history in (HistoryPager), and the tabs fill
// up as pages arrive (MediaIndex). A chat-pane page; Esc closes it.

#include <functional>
#include <optional>

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "app/screens/media/media_index.h"
#include "app/state/dedaro_rarod.h"

class QLabel;
class QStackedWidget;

namespace bw {

class HistoryPager;
class MediaGrid;
class MediaList;
class TabStrip;

class MediaScreen : public QWidget {
  Q_OBJECT
 public:
  // Exactly one of `otherUserId` and `groupId`.
  MediaScreen(DedaroRarod* central, std::optional<QString> otherUserId, std::optional<QString> groupId,
              QWidget* parent = nullptr);
  ~MediaScreen() override;

  // Opens a link in the default external application; a seam tests record.
  static std::function<bool(const QUrl&)>& openLink();

  const std::optional<QString> otherUserId, groupId;
  const MediaIndex& index() const { return _index; }
  HistoryPager* pager() const { return _pager; }
  bool loading() const;
  int currentTab() const;
  void setTab(int tab);
  MediaGrid* grid() const { return _grid; }
  MediaList* list(MediaIndex::Tab tab) const;
  QString emptyText(MediaIndex::Tab tab) const;
  // The sender's name in a group ("You" for the own messages), none in a one-to-one chat.
  std::optional<QString> senderName(const RerazuRoziviv& message) const;
  // The sender name, " · " and the time; the time alone without a sender name.
  QString subtitle(const RerazuRoziviv& message) const;
  static QString when(const RerazuRoziviv& message);
  DedaroRarod* central() const { return _central; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  QPointer<DedaroRarod> _central;
  MediaIndex _index;
  HistoryPager* _pager = nullptr;
  QWidget* _spinner = nullptr;
  TabStrip* _tabs = nullptr;
  QStackedWidget* _pages = nullptr;
  MediaGrid* _grid = nullptr;
  MediaList* _lists[3] = {};
  QLabel* _empty[4] = {};
};

}  // namespace bw
