/*
 * Checks wideToUtf8 by its results and by the memory it touches. A table covers plain text,
 * surrogate pairs, broken pairs and lengths around kMaxArgumentLength; malformed UTF-16 gives an
 * empty string, not a partial one. A second test puts unterminated text right before an unreadable
 * page.
 */
#include "host/win/wide_to_utf8.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace bw::host {
namespace {

TEST(WideToUtf8, ConversionTable) {
  const std::wstring longest(kMaxArgumentLength, L'a');
  const std::wstring tooLong(kMaxArgumentLength + 1, L'b');
  // The cut at the limit falls between the two halves of a pair: what is left is not valid.
  const std::wstring pairAcrossTheLimit = std::wstring(kMaxArgumentLength - 1, L'c') + L"\U0001F600";
  struct Case {
    const char* name;
    std::wstring wide;
    std::string utf8;
  } cases[] = {
      {"empty", L"", ""},
      {"ascii", L"--open dm:42", "--open dm:42"},
      {"cyrillic", L"\u040B\u0438\u0440\u0438\u043B\u0438\u0446\u0430", "\xD0\x8B\xD0\xB8\xD1\x80\xD0\xB8\xD0\xBB\xD0\xB8\xD1\x86\xD0\xB0"},
      {"surrogate pair", L"x\U0001F600y", "x\xF0\x9F\x98\x80y"},
      {"unpaired high surrogate", std::wstring(L"ab") + wchar_t(0xD83D) + L"cd", ""},
      {"unpaired low surrogate", std::wstring(1, wchar_t(0xDE00)), ""},
      {"32767 characters", longest, std::string(kMaxArgumentLength, 'a')},
      {"32768 characters are cut to 32767", tooLong, std::string(kMaxArgumentLength, 'b')},
      {"a pair cut by the limit", pairAcrossTheLimit, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wideToUtf8(c.wide.c_str()), c.utf8);
  }
  EXPECT_EQ(wideToUtf8(nullptr), "");
}

TEST(WideToUtf8, NeverReadsPastTheLimit) {
  // The limit's worth of characters and no terminator, followed by a page the process may not read.
  const std::size_t bytes = kMaxArgumentLength * sizeof(wchar_t);
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const std::size_t page = info.dwPageSize;
  // Rounds the text up to whole pages and adds one for the guard: with 32767 characters and
  // 4096-byte pages, 65534 becomes 65536, plus 4096 makes 69632.
  const std::size_t reserved = (bytes + page - 1) / page * page + page;
  auto* base = static_cast<char*>(VirtualAlloc(nullptr, reserved, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(base, nullptr);
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(base + reserved - page, page, PAGE_NOACCESS, &old));
  // Placed so that the last character ends exactly where the guard page begins; in the example the
  // text starts 2 bytes after base.
  auto* text = reinterpret_cast<wchar_t*>(base + reserved - page - bytes);
  for (std::size_t i = 0; i < kMaxArgumentLength; ++i) text[i] = L'z';
  // Reading even one character more would end the process with an access violation, not just fail
  // the comparison.
  EXPECT_EQ(wideToUtf8(text), std::string(kMaxArgumentLength, 'z'));
  VirtualFree(base, 0, MEM_RELEASE);
}

}  // namespace
}  // namespace bw::host
