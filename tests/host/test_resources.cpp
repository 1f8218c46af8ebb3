// The executable's version block, icon group and manifest, read back from vellorin.exe itself.

#include "host/win/win32_window.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace bw::host {
namespace {

const wchar_t* exePath() { return BW_VELLORIN_EXE; }

// Gives an empty vector both when the file has no version block and when reading it fails, so
// callers need one check only.
std::vector<BYTE> versionBlock() {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(exePath(), &handle);
  std::vector<BYTE> block(size);
  if (size == 0 || !GetFileVersionInfoW(exePath(), 0, size, block.data())) block.clear();
  return block;
}

TEST(Resources, VersionBlockHasItsExactStrings) {
  std::vector<BYTE> block = versionBlock();
  ASSERT_FALSE(block.empty()) << "no version block in the executable";

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The query copies nothing: it sets the pointer to data inside block, so block must outlive each
  // pointer taken from it.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  // One language and code page pair takes four bytes, so this also proves that there is exactly
  // one translation.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0409);  // US English
  EXPECT_EQ(translation[1], 1252);

  const struct {
    const wchar_t* name;
    const wchar_t* value;
  } strings[] = {
      {L"CompanyName", L"com.brindlewik"},     {L"FileDescription", L"Brindlewik for Windows"},
      {L"FileVersion", L"1.0.0+1"},            {L"InternalName", L"vellorin"},
      {L"OriginalFilename", L"vellorin.exe"},  {L"ProductName", L"Brindlewik"},
      {L"ProductVersion", L"1.0.0+1"},
  };
  for (const auto& s : strings) {
    SCOPED_TRACE(std::string(s.name, s.name + std::wcslen(s.name)));
    // The folder name is the translation pair in hex: 0409 for the language, then 04e4, which is
    // 1252.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + s.name;
    wchar_t* value = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::wstring(value), std::wstring(s.value));
  }
}

class ExecutableResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mapped as data only: none of the program's code runs, and its resources can still be looked
    // up.
    _module = LoadLibraryExW(exePath(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(_module, nullptr);
  }
  void TearDown() override { FreeLibrary(_module); }

  // Copies the resource's bytes out. A missing resource gives an empty string, so a test fails on
  // its comparison instead of reading through null.
  std::string resource(const wchar_t* type, int id) {
    HRSRC found = FindResourceW(_module, MAKEINTRESOURCEW(id), type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(_module, found);
    const char* data = static_cast<const char*>(LockResource(loaded));
    return std::string(data, SizeofResource(_module, found));
  }

  HMODULE _module = nullptr;
};

TEST_F(ExecutableResources, IconGroupHasTenPngSizes) {
  // The group is a header of three WORDs (reserved, type, count) followed by one 14-byte entry per
  // image.
  const std::string group = resource(RT_GROUP_ICON, kAppIconResource);
  ASSERT_GE(group.size(), 6u);
  WORD header[3];
  std::memcpy(header, group.data(), sizeof header);
  EXPECT_EQ(header[1], 1) << "icon, not cursor";
  ASSERT_EQ(header[2], 10);
  // 6 + 10 * 14 = 146 bytes; with this asserted, the entry reads in the loop stay inside the
  // string.
  ASSERT_EQ(group.size(), 6u + 10u * 14u);
  const int sizes[] = {16, 20, 24, 32, 40, 48, 64, 96, 128, 256};
  for (int i = 0; i < 10; ++i) {
    const char* entry = group.data() + 6 + 14 * i;
    // A size byte cannot hold 256, so the format stores it as 0. The unsigned cast keeps 128 from
    // turning negative.
    const int width = static_cast<unsigned char>(entry[0]), height = static_cast<unsigned char>(entry[1]);
    WORD bits = 0, id = 0;
    std::memcpy(&bits, entry + 6, 2);
    // The last WORD of an entry is the id of the RT_ICON resource that holds the image itself.
    std::memcpy(&id, entry + 12, 2);
    EXPECT_EQ(width == 0 ? 256 : width, sizes[i]);
    EXPECT_EQ(height == 0 ? 256 : height, sizes[i]);
    EXPECT_EQ(bits, 32);
    // The length is passed explicitly, as the signature is compared as exactly eight raw bytes.
    EXPECT_EQ(resource(RT_ICON, id).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << sizes[i];
  }
}

TEST_F(ExecutableResources, ManifestAsksForWhatTheProgramNeeds) {
  const std::string manifest = resource(RT_MANIFEST, 1);
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
  EXPECT_NE(manifest.find("uiAccess=\"false\""), std::string::npos);
  EXPECT_NE(manifest.find(">PerMonitorV2<"), std::string::npos);
  // Windows 10 and 11 share one compatibility id, and it is the only one.
  EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);
  // The first and last match being at the same place means there is no second one; a separate
  // closing tag would count as a second.
  EXPECT_EQ(manifest.find("supportedOS"), manifest.rfind("supportedOS"));
}

}  // namespace
}  // namespace bw::host
