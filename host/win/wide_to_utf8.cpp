#include "host/win/wide_to_utf8.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>

namespace bw::host {

std::string wideToUtf8(const wchar_t* text) {
  if (!text) return {};
  // wcsnlen stops at the limit, so an argument without its end in reach is never read past it.
  const int length = static_cast<int>(wcsnlen(text, kMaxArgumentLength));
  if (length == 0) return {};
  const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<std::size_t>(needed), '\0');
  const int written =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, out.data(), needed, nullptr, nullptr);
  if (written != needed) return {};
  return out;
}

std::vector<std::string> commandLineArguments() {
  int count = 0;
  wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!list) return {};
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(wideToUtf8(list[i]));
  LocalFree(list);
  return arguments;
}

}  // namespace bw::host
