#pragma once
// The chat page with the media views' loads scripted per URL: each load waits until the test
// answers it with bytes, "gone" or a failure, so every state of a view can be looked at.

#include <map>

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QLabel>
#include <QImage>
#include <QPainter>
#include <qcoro/qcorosignal.h>

#include "app/screens/chat/bubbles/bubble_media.h"
#include "app/screens/chat/bubbles/media_views.h"
#include "app/services/media/media_store.h"
#include "app/utils/life_guard.h"
#include "tests/screens/chat/chat_page_fixture.h"
#include "tests/screens/chat/picture_fixtures.h"

namespace bw::test {

using Json = nlohmann::ordered_json;

class ScriptedLoads : public QObject {
  Q_OBJECT
 public:
  enum class Outcome { bytes, gone, fail };
  struct Answer {
    Outcome outcome = Outcome::bytes;
    QByteArray bytes;
  };
  std::map<QString, Answer> answers;  // an answer given before the load is taken at once
  std::map<QString, int> asked;

  QCoro::Task<QByteArray> load(Json media) {
    const QString url = mediaUrlOf(media);
    ++asked[url];
    while (!answers.count(url)) {
      // A load the test never answered ends with the test.
      auto next = guardedSignal(this, this, &ScriptedLoads::answered);
      if (!co_await std::move(next)) throw std::runtime_error("the test ended");
    }
    const Answer a = answers.at(url);
    if (a.outcome == Outcome::gone) throw MediaGoneException();
    if (a.outcome == Outcome::fail) throw std::runtime_error("Media download failed (500)");
    // As the media store does: the bytes stay in its memory cache.
    MediaStore::remember(url, a.bytes);
    co_return a.bytes;
  }
  void answer(const QString& url, Answer a) {
    answers[url] = std::move(a);
    emit answered();
  }

 signals:
  void answered();
};

class MediaPageTest : public ChatPageTest {
 protected:
  void SetUp() override {
    ChatPageTest::SetUp();
    MediaViews& views = MediaViews::instance();
    views.reset();
    MediaStore::clearAll();  // the media cache outlives a test
    saved = {views.loader, views.openFile, views.pickSaveFile, views.revealFile, views.showPage, views.fileLoader};
    views.loader = [this](Json media) { return loads.load(std::move(media)); };
    views.openFile = [this](const QString& path) {
      opened.push_back(path);
      return openAnswer;
    };
    views.showPage = [this](QWidget*, QWidget* shown) { pages.emplace_back(shown); };
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
    }
    pages.clear();
    ChatPageTest::TearDown();
    MediaViews& views = MediaViews::instance();
    views.reset();
    views.loader = saved.loader;
    views.openFile = saved.openFile;
    views.pickSaveFile = saved.pickSaveFile;
    views.revealFile = saved.revealFile;
    views.showPage = saved.showPage;
    views.fileLoader = saved.fileLoader;
  }

  static RerazuRoziviv picture(const QString& id, const QString& sender, const QString& url, Json extra = Json::object()) {
    Json media = {{"mediaUrl", url.toStdString()}, {"key", "a2V5"}, {"mimeType", "image/png"}};
    for (auto& [k, v] : extra.items()) media[k] = v;
    return msg(id, sender, "2026-03-02T10:00:00Z", RerazuRoziviv::Fields{.mediaType = QStringLiteral("IMAGE"), .media = media});
  }
  // The layout the list made for a row, once the row is on screen.
  const BubbleLayout* layoutOf(const QString& key) {
    list().viewport()->repaint();
    const auto& rows = list().rows();
    for (const ChatRow& row : rows) {
      if (row.key == key && row.bubble) {
        last = layoutBubble(*row.bubble, page->window()->width());
        return &last;
      }
    }
    return nullptr;
  }
  const MessageBubble* bubbleOf(const QString& key) {
    list().viewport()->repaint();
    for (const ChatRow& row : list().rows()) {
      if (row.key == key && row.bubble) return row.bubble.get();
    }
    return nullptr;
  }
  static std::vector<QDialog*> openDialogs() {
    std::vector<QDialog*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) out.push_back(d);
    }
    return out;
  }
  static QString dialogText(QDialog* d) {
    QStringList parts;
    for (QLabel* l : d->findChildren<QLabel*>()) parts << l->text();
    return parts.join(QLatin1Char('\n'));
  }

  ScriptedLoads loads;
  std::vector<QString> opened;
  bool openAnswer = true;
  std::vector<std::unique_ptr<QWidget>> pages;
  BubbleLayout last;
  struct {
    MediaViews::Loader loader;
    std::function<bool(const QString&)> openFile;
    decltype(MediaViews::pickSaveFile) pickSaveFile;
    std::function<void(const QString&)> revealFile;
    std::function<void(QWidget*, QWidget*)> showPage;
    std::function<QCoro::Task<QString>(Json)> fileLoader;
  } saved;
};

}  // namespace bw::test
