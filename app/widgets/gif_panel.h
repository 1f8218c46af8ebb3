#pragma once
// The GIF tab of the sticker panel: a search field, a grid of previews and the source's line.
// It searches without a query at once and again 400 ms after the last edit, only through the
// service's GIF proxy with the pairing's bearer token (previews too), and hands the clicked GIF
// to `onGif`. A failed search shows a fixed notice in place of the grid until the next search.

#include <functional>
#include <optional>
#include <vector>

#include <QHash>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "app/services/api/giphy_service.h"
#include "app/widgets/square_grid.h"

class QLabel;
class QMovie;
class QLineEdit;
class QStackedWidget;

namespace bw {

class DedaroRarod;

// The previews: cells at most 150 px, 6 px apart, 8 px around, clipped to corners of radius 8.
class GifGridView : public SquareGridView {
  Q_OBJECT
 public:
  GifGridView(QWidget* parent = nullptr);
  void setGifs(std::vector<GiphyGif> gifs);
  const std::vector<GiphyGif>& gifs() const { return _gifs; }
  // Asked once per address when its cell first comes into view.
  std::function<void(const QString& previewUrl)> requestPreview;
  // The preview's bytes; empty or undecodable ones show the GIF icon. An animated preview plays
  // while its cell is on screen.
  void setPreview(const QString& previewUrl, const QByteArray& bytes);
  bool hasPreview(const QString& previewUrl) const { return _previews.contains(previewUrl); }
  // How many previews play now.
  int playing() const { return int(_playing.size()); }

 protected:
  void paintCell(QPainter& painter, int index, const QRectF& cell, bool hovered) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage frameOf(const QString& url);
  std::vector<GiphyGif> _gifs;
  QSet<QString> _drawn;
  QHash<QString, QImage> _previews;  // the first frame; null when it could not be loaded
  QHash<QString, QByteArray> _animated;
  QHash<QString, QMovie*> _playing;  // only the previews on screen, parented to the grid
  QSet<QString> _requested;
  // What each cell drew last: it stays while the cell's new picture loads.
  QHash<int, QImage> _lastDrawn;
};

class GifPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDebounceMs = 400;
  enum class Body { error, loading, empty, grid };

  // `state` gives the REST client's token and the network; without a REST client every search fails.
  explicit GifPanel(DedaroRarod* state, QWidget* parent = nullptr);
  ~GifPanel() override;

  std::function<void(const GiphyGif&)> onGif;

  Body body() const;
  QLineEdit* searchField() const { return _search; }
  GifGridView* grid() const { return _grid; }
  const std::optional<std::vector<GiphyGif>>& results() const { return _results; }
  bool debouncing() const { return _debounce.isActive(); }
  // Searches started since the panel was made.
  int searches() const { return _searches; }

  QCoro::Task<> _load();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  void retranslate();
  std::optional<QString> token();
  QCoro::Task<> loadPreview(QString url);

  DedaroRarod* _state;
  std::optional<QString> _token;
  QTimer _debounce;
  std::optional<std::vector<GiphyGif>> _results;
  std::optional<QString> _error;
  int _searches = 0;
  QLineEdit* _search = nullptr;
  QStackedWidget* _body = nullptr;
  QLabel* _errorLabel = nullptr;
  QWidget* _loading = nullptr;
  QLabel* _empty = nullptr;
  GifGridView* _grid = nullptr;
  QLabel* _powered = nullptr;
};

}  // namespace bw
