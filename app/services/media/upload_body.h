#pragma once
// Request bodies over a slice of a blob, without copying it. Either must live as long as its
// reply (make it the reply's child): the network stack may read it again after the request ended.

#include <algorithm>
#include <cstring>
#include <functional>

#include <QBuffer>
#include <QByteArray>
#include <QIODevice>

namespace bw {

// A slice handed to the network as a buffer: Qt reads a QBuffer in place, where a device of our
// own is first copied into Qt's buffers piece by piece. Progress and stops then come from the
// reply (uploadProgress, abort). The buffer holds the blob, so its memory lasts as long as the
// buffer does.
class BlobSlice : public QBuffer {
 public:
  BlobSlice(QByteArray blob, qint64 offset, qint64 length) : _blob(std::move(blob)) {
    setData(QByteArray::fromRawData(_blob.constData() + offset, qsizetype(length)));
    open(QIODevice::ReadOnly);
  }

 private:
  QByteArray _blob;  // shared, not copied
};

// A slice read in fixed pieces, for bodies Qt reads through a device of its own anyway (a
// multipart's part): each piece taken is reported, and once stopped the next read fails, which
// fails the request.
class SlicedBody : public QIODevice {
 public:
  // `taken(bytesSoFar)` after each piece; `stop()` is asked before each piece.
  SlicedBody(QByteArray blob, qint64 offset, qint64 length, qint64 piece, std::function<void(qint64)> taken,
             std::function<bool()> stop)
      : _blob(std::move(blob)), _offset(offset), _length(length), _piece(piece), _taken(std::move(taken)),
        _stop(std::move(stop)) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }
  bool isSequential() const override { return false; }
  qint64 size() const override { return _length; }

 protected:
  qint64 readData(char* data, qint64 max) override {
    const qint64 at = pos();
    if (at >= _length) return 0;
    // Stopped: the read fails, and with it the request (the caller also aborts it). Returning 0
    // instead would have the network stack poll this device in a busy loop.
    if (_stop && _stop()) return -1;
    const qint64 n = std::min({max, _piece, _length - at});
    std::memcpy(data, _blob.constData() + _offset + at, std::size_t(n));
    _handed = std::max(_handed, at + n);
    if (_taken) _taken(_handed);
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QByteArray _blob;  // shared, not copied
  qint64 _offset, _length, _piece;
  qint64 _handed = 0;
  std::function<void(qint64)> _taken;
  std::function<bool()> _stop;
};

}  // namespace bw
