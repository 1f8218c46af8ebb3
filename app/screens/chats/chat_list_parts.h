#pragma once
// The pieces around the chat list's rows: the app bar, the offline banner, the spinner and the
// empty note. Each paints itself in the theme's roles.

#include <QVariantAnimation>
#include <QWidget>

#include "app/widgets/icons.h"

class QHBoxLayout;
class QLabel;

namespace bw {

class IconButton;

// A full-width strip: an icon in the accent text colour and a 12 px line of weight 600.
class OfflineBanner : public QWidget {
  Q_OBJECT
 public:
  explicit OfflineBanner(QWidget* parent = nullptr);
  void setContent(Icon icon, const QString& text);
  const QString& text() const { return _text; }
  Icon icon() const { return _icon; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QRect textRect(int width) const;
  Icon _icon = Icon::cloudOff;
  QString _text;
};

// The turning arc shown while the first conversation load runs.
class Spinner : public QWidget {
  Q_OBJECT
 public:
  explicit Spinner(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  QVariantAnimation _turn;
};

// One line of muted text, centred.
class CentredNote : public QWidget {
  Q_OBJECT
 public:
  explicit CentredNote(QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return _text; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString _text;
};

// The bar above the list: an optional leading button, the title and the action buttons.
class ChatListBar : public QWidget {
  Q_OBJECT
 public:
  explicit ChatListBar(QWidget* parent = nullptr);
  void setTitle(const QString& title);
  QString title() const;
  QHBoxLayout* row() const { return _row; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QHBoxLayout* _row = nullptr;
  QLabel* _title = nullptr;
};

}  // namespace bw
