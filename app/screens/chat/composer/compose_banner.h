#pragma once
// The strip above the composer while a reply or an edit is under way: an icon (reply arrow or
// pencil), a bar, the title and the message's snippet with emoji drawn as images, and a close
// button ("Cancel (Esc)").

#include <functional>

#include <QWidget>

namespace bw {

class IconButton;

class ComposeBanner : public QWidget {
  Q_OBJECT
 public:
  explicit ComposeBanner(QWidget* parent = nullptr);
  // `editing` picks the pencil, else the reply arrow.
  void describe(bool editing, QString title, QString snippet);
  const QString& title() const { return _title; }
  const QString& snippet() const { return _snippet; }
  bool editing() const { return _editing; }
  IconButton* closeButton() const { return _close; }
  std::function<void()> onClose;
  QSize sizeHint() const override { return {320, 50}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool _editing = false;
  QString _title;
  QString _snippet;
  IconButton* _close;
};

}  // namespace bw
