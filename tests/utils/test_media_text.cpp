// Byte counts and durations as the media views write them.
#include <gtest/gtest.h>

#include "app/utils/media_text.h"

namespace bw {
namespace {

TEST(MediaText, ByteCountsChooseTheUnitBeforeRounding) {
  struct Case {
    qint64 bytes;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {0, "0 B"}, {1023, "1023 B"}, {1024, "1 KB"}, {1536, "2 KB"}, {1048575, "1024 KB"}, {1048576, "1.0 MB"},
           {1572864, "1.5 MB"}, {1073741823, "1024.0 MB"}, {1073741824, "1.00 GB"}, {2684354560, "2.50 GB"},
           // Halves go away from zero: 2.5 KB reads 3 KB, 1.25 MB... 1.3 MB.
           {2560, "3 KB"}, {1310720, "1.3 MB"},
       }) {
    EXPECT_EQ(humanSize(c.bytes).toStdString(), c.text) << c.bytes;
  }
}

TEST(MediaText, DurationsAreMinutesAndTwoDigitSeconds) {
  using std::chrono::milliseconds;
  struct Case {
    qint64 ms;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {0, "0:00"}, {999, "0:00"}, {7000, "0:07"}, {65000, "1:05"}, {750000, "12:30"}, {75 * 60000, "75:00"}, {-5000, "0:00"},
       }) {
    EXPECT_EQ(formatDuration(milliseconds(c.ms)).toStdString(), c.text) << c.ms;
  }
}

}  // namespace
}  // namespace bw
