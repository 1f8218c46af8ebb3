/*
 * Attaches to the parent's console and stops there; only when that fails under a debugger does it
 * allocate one and reopen stdout and stderr on it.
 */
#include "host/win/console.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <iostream>

namespace bw::host {

void attachConsole() {
  if (AttachConsole(ATTACH_PARENT_PROCESS) || !IsDebuggerPresent()) return;
  if (!AllocConsole()) return;
  FILE* stream = nullptr;
  if (freopen_s(&stream, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
  if (freopen_s(&stream, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
  std::ios::sync_with_stdio();
}

}  // namespace bw::host
