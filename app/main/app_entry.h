#pragma once

namespace bw {

// Runs the app on the calling thread and returns the process's exit code: 0 normally, 1 when the
// window cannot be started.
// `hostWindow`: the host's main window on Windows, else null.
int runApp(int argc, char** argv, const char* dataDir, void* hostWindow = nullptr);

}  // namespace bw
