/*
 * Formats byte counts in steps of 1024 and durations as minutes and seconds, independent of
 * locale.
 */
#include "app/utils/media_text.h"

#include <cmath>

namespace bw {
namespace {

// Rounded to `decimals` places with halves away from zero (std::round does that).
QString fixed(double value, int decimals) {
  // Shifts the wanted digits before the point to round them there: 1536 bytes are 1.5 KB and read
  // "2 KB".
  const double scale = std::pow(10.0, decimals);
  return QString::number(std::round(value * scale) / scale, 'f', decimals);
}

}  // namespace

QString humanSize(qint64 n) {
  if (n < 1024) return QString::number(n) + QStringLiteral(" B");
  if (n < 1048576) return fixed(double(n) / 1024, 0) + QStringLiteral(" KB");
  if (n >= 1073741824) return fixed(double(n) / 1073741824, 2) + QStringLiteral(" GB");
  return fixed(double(n) / 1048576, 1) + QStringLiteral(" MB");
}

QString formatDuration(std::chrono::milliseconds duration) {
  // Part seconds are dropped, and a negative duration reads "0:00".
  const qint64 seconds = std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(duration).count());
  return QString::number(seconds / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace bw
