#pragma once
// Reads QR codes out of a picture with zbar, as a phone's camera would.

#include <QImage>
#include <QStringList>

namespace bw::test {

// The texts of every QR code zbar finds in `image`, in the order it reports them.
QStringList readQrCodes(const QImage& image);

}  // namespace bw::test
