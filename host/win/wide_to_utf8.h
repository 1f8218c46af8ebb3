#pragma once
// The command line as UTF-8, the way the app library takes its arguments.

#include <string>
#include <vector>

namespace bw::host {

// The longest argument converted, in wide characters: the longest command line Windows accepts.
inline constexpr std::size_t kMaxArgumentLength = 32767;

// Null, empty, or not valid UTF-16 (an unpaired surrogate, also one left by the cut at
// kMaxArgumentLength) gives the empty text. Never reads past kMaxArgumentLength characters.
std::string wideToUtf8(const wchar_t* text);

// The process's arguments without the program path; none when the command line cannot be split.
std::vector<std::string> commandLineArguments();

}  // namespace bw::host
