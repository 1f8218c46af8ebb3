#pragma once

#include "host/host_api.h"

namespace bw {

// Runs the app on the calling thread and returns the process's exit code: 0 normally, 1 when the
// window cannot be started. `host` (may be null) is what the host program offers.
int runApp(int argc, char** argv, const BwHostApi* host);

}  // namespace bw
