#pragma once
// The fixed limits of media transfers. The defaults are the product's; tests shorten them so that
// a stall or a back-off takes milliseconds instead of seconds.

#include <algorithm>
#include <chrono>
#include <vector>

namespace bw {

struct TransferTiming {
  using ms = std::chrono::milliseconds;
  ms watchdogTick{2000};
  // Download: no byte at all for this long, or a pause this long once bytes flow, aborts a request.
  ms downloadFirstByte{6000};
  ms downloadSilence{10000};
  // Upload: no piece taken for this long while sending, or no reply this long after the last byte.
  ms uploadSilence{10000};
  ms uploadReply{90000};
  // Retries wait min(n, 3) units: 1 s, 2 s, then 3 s.
  ms backoffUnit{1000};
  ms hedgeTick{1000};
  // A part still running after this long (before any part finished) gets a second lane; later the
  // limit is the larger of hedgeFloor and 3 x the median of the finished parts.
  ms hedgeFirst{8000};
  ms hedgeFloor{5000};

  // How long a part may run before it is hedged, given the durations of the finished parts.
  long long hedgeAfterMs(std::vector<long long> finished) const {
    if (finished.empty()) return hedgeFirst.count();
    std::nth_element(finished.begin(), finished.begin() + finished.size() / 2, finished.end());
    return std::max<long long>(hedgeFloor.count(), 3 * finished[finished.size() / 2]);
  }
};

}  // namespace bw
