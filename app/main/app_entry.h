#pragma once

namespace bw {

// Runs the app on the calling thread and returns the process's exit code: 0 normally, 1 when the
// window cannot be started.
int runApp(int argc, char** argv, const char* dataDir);

}  // namespace bw
