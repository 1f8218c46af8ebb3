#pragma once
// QR codes drawn with libqrencode: the pairing code, the own user link, group invite links.

#include <QImage>
#include <QString>

namespace bw {

// `text` as a QR code at error-correction level L, black square modules on white with a 10 px
// quiet border, filling a `side` × `side` image; a null image when the text cannot be encoded.
QImage renderQrCode(const QString& text, int side);

}  // namespace bw
