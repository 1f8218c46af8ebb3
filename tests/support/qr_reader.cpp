/*
 * Copies a picture into tightly packed grey pixels, runs a zbar scanner that looks for QR codes
 * alone, and collects the text of each symbol. Buffer, scanner and frame belong to one call, so
 * calls share no state.
 */
#include "tests/support/qr_reader.h"

#include <memory>
#include <vector>

#include <zbar.h>

using namespace zbar;  // the C interface lives in this namespace under C++

namespace bw::test {

QStringList readQrCodes(const QImage& image) {
  const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
  const int w = grey.width();
  const int h = grey.height();
  std::vector<unsigned char> pixels(size_t(w) * size_t(h));
  // QImage pads rows to a multiple of four bytes, while zbar reads exactly w bytes per row. A
  // 5-pixel row takes 8 bytes in the image, so one block copy would shear the picture.
  for (int y = 0; y < h; ++y) std::copy_n(grey.constScanLine(y), w, pixels.begin() + ptrdiff_t(y) * w);

  std::unique_ptr<zbar_image_scanner_t, void (*)(zbar_image_scanner_t*)> scanner(zbar_image_scanner_create(),
                                                                               &zbar_image_scanner_destroy);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  std::unique_ptr<zbar_image_t, void (*)(zbar_image_t*)> frame(zbar_image_create(), &zbar_image_destroy);
  zbar_image_set_format(frame.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(frame.get(), unsigned(w), unsigned(h));
  // The null cleanup handler leaves the memory with `pixels`, which must outlive the scan.
  zbar_image_set_data(frame.get(), pixels.data(), pixels.size(), nullptr);
  QStringList found;
  if (zbar_scan_image(scanner.get(), frame.get()) <= 0) return found;
  for (const zbar_symbol_t* symbol = zbar_image_first_symbol(frame.get()); symbol; symbol = zbar_symbol_next(symbol)) {
    found.append(QString::fromUtf8(zbar_symbol_get_data(symbol), int(zbar_symbol_get_data_length(symbol))));
  }
  return found;
}

}  // namespace bw::test
