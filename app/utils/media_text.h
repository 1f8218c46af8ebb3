#pragma once
// Byte counts and durations as the media views write them; the same in every language.

#include <chrono>

#include <QString>

namespace bw {

// "0 B" .. "1023 B", then whole KB, MB with one decimal, GB with two; the unit is chosen from the
// count before rounding, so 1048575 bytes read "1024 KB".
QString humanSize(qint64 bytes);

// Whole minutes (not padded, not limited to 59), ":", seconds with two digits: 0:07, 75:00.
QString formatDuration(std::chrono::milliseconds duration);

}  // namespace bw
