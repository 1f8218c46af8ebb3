#pragma once
// The white box that holds the pairing QR code, or a spinner while there is none to show.

#include <QImage>
#include <QString>
#include <QWidget>

#include "app/widgets/qr_code.h"

class QTimer;

namespace bw {

class QrCodeBox : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSide = 280;
  static constexpr int kPadding = 12;

  explicit QrCodeBox(QWidget* parent = nullptr);

  // An empty text shows the spinner.
  void setCode(const QString& text);
  bool showsSpinner() const { return _code.isNull(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage _code;
  QTimer* _spin = nullptr;
  int _angle = 0;
};

}  // namespace bw
