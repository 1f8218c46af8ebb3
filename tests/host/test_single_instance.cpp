// Two starts of a copy of vellorin.exe with the stand-in app as data/app.dll: the second finds the
// first one's window, brings it forward and ends with 0; the first ends with 0 when its window closes.

#include "host/win/single_instance.h"
#include "host/win/win32_window.h"
#include "tests/host/fake_app.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bw::host {
namespace {

namespace fs = std::filesystem;
using testing::pumpUntil;

// Owns one started child process and its two handles. A child still running at the end of the
// scope is killed, so a test that stops early at a failed assertion does not leave a window for
// the next one to find.
class Process {
 public:
  Process(const fs::path& exe, const std::wstring& arguments) {
    // The program path is quoted because it may contain spaces. The string must be writable, since
    // CreateProcessW may change the command line in place.
    std::wstring commandLine = L"\"" + exe.wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    _started = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              exe.parent_path().c_str(), &startup, &_info) != 0;
  }
  ~Process() {
    if (!_started) return;
    // A wait of zero only asks whether the process has ended.
    if (WaitForSingleObject(_info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(_info.hProcess, 99);
    CloseHandle(_info.hThread);
    CloseHandle(_info.hProcess);
  }
  bool started() const { return _started; }
  DWORD id() const { return _info.dwProcessId; }
  bool running() const { return WaitForSingleObject(_info.hProcess, 0) == WAIT_TIMEOUT; }
  // The exit code, or STILL_ACTIVE when it did not end within the bound.
  DWORD waitForExit() const {
    WaitForSingleObject(_info.hProcess, 30000);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(_info.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION _info{};
  bool _started = false;
};

// Searches the whole desktop by class and title, so it finds a window of any process, including
// one from an unrelated run.
HWND mainWindow() { return FindWindowW(kWindowClassName, kWindowTitle); }

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id in the name keeps test programs running at the same time out of each other's
    // folders.
    _folder = fs::path(temp) / (L"bw-host-" + std::to_wstring(GetCurrentProcessId()));
    fs::create_directories(_folder / "data");
    fs::copy_file(BW_VELLORIN_EXE, _folder / "vellorin.exe", fs::copy_options::overwrite_existing);
    fs::copy_file(BW_FAKE_APP_DLL, _folder / "data" / "app.dll", fs::copy_options::overwrite_existing);
    SetEnvironmentVariableW(L"BW_FAKE_APP_ARGUMENTS", (_folder / "arguments.txt").c_str());
  }
  void TearDown() override {
    // The error_code form keeps a failed delete from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(_folder, ec);
  }

  fs::path _folder;
};

TEST_F(SingleInstanceTest, ASecondStartBringsTheFirstWindowForwardAndEnds) {
  ASSERT_EQ(mainWindow(), nullptr) << "a window of another run is open";
  Process first(_folder / "vellorin.exe", L"--flag \"\u040B\u0438\u0440\u0438\u043B\u0438\u0446\u0430 \U0001F600\"");
  ASSERT_TRUE(first.started());
  HWND window = nullptr;
  // The window belongs to another process, so its state is polled rather than announced to this
  // thread.
  ASSERT_TRUE(pumpUntil([&] {
    window = mainWindow();
    return window && IsWindowVisible(window);
  })) << "the first copy never showed its window";
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  EXPECT_EQ(owner, first.id());

  // The arguments reached the app as UTF-8, without the program path.
  std::ifstream file(_folder / "arguments.txt", std::ios::binary);
  std::stringstream arguments;
  arguments << file.rdbuf();
  EXPECT_EQ(arguments.str(), "--flag\n\xD0\x8B\xD0\xB8\xD1\x80\xD0\xB8\xD0\xBB\xD0\xB8\xD1\x86\xD0\xB0 \xF0\x9F\x98\x80\n");

  // Minimised first, so that the second start has a visible change to make.
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(pumpUntil([&] { return IsIconic(window) != 0; }));

  Process second(_folder / "vellorin.exe", L"--second");
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.waitForExit(), 0u);
  EXPECT_TRUE(pumpUntil([&] { return !IsIconic(window) && IsWindowVisible(window); })) << "not restored";
  EXPECT_TRUE(pumpUntil([&] { return GetForegroundWindow() == window; })) << "not brought to the front";
  // The second start must neither replace the first process nor end it.
  EXPECT_TRUE(first.running());
  EXPECT_EQ(mainWindow(), window) << "the second start opened a window of its own";

  // Posted, not sent, so this thread does not wait inside the other process; the wait for the exit
  // code follows.
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(first.waitForExit(), 0u);

  // With the first copy gone its mutex is gone too: the next start runs as the only copy.
  Process third(_folder / "vellorin.exe", L"");
  ASSERT_TRUE(third.started());
  ASSERT_TRUE(pumpUntil([&] {
    window = mainWindow();
    return window && IsWindowVisible(window);
  }));
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(third.waitForExit(), 0u);
}

TEST_F(SingleInstanceTest, WithoutItsAppLibraryTheProgramEndsWithOne) {
  // The executable stays in place and only its library goes, so the exit code 1 comes from the
  // failed load and not from a failed start.
  fs::remove(_folder / "data" / "app.dll");
  Process lone(_folder / "vellorin.exe", L"");
  ASSERT_TRUE(lone.started());
  EXPECT_EQ(lone.waitForExit(), 1u);
  EXPECT_EQ(mainWindow(), nullptr);
}

}  // namespace
}  // namespace bw::host
