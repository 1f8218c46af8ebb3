#pragma once
// A request body read from a slice of a blob in fixed pieces, for uploads that report progress
// and can stop: each piece taken by the network is reported, and once stopped the next read
// fails, which fails the request. The device must live as long as its reply (make it the reply's
// child): the network stack may read it again after the request has ended.

#include <algorithm>
#include <cstring>
#include <functional>

#include <QByteArray>
#include <QIODevice>

namespace bw {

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
  bool complete() const { return _handed >= _length; }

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
