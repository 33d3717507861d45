// A child program for the Windows platform tests (windows_platform_test.cpp).
// The first argument chooses what it does; it reports on stdout what the tests
// check, and its exit code says whether it could.

#ifndef _WIN32
#error "windows_child.cpp is a Windows-only test program."
#endif

#include <cwchar>
#include <string>
#include <string_view>

#include "platform/child_process.h"
#include "platform/file.h"
#include "platform/this_process.h"
#include "platform/windows/text.h"
#include "platform/windows/win32.h"

#include <shellapi.h>

namespace {

using velmora::platform::StandardStream;
using velmora::platform::windows::narrow;

constexpr int kStreamEnded = 7;  // "block" saw its stdin end
constexpr int kFailed = 2;

bool write(std::string_view data) { return StandardStream::output().writeAll(data).has_value(); }

// Each argument after the mode, as UTF-8, followed by a NUL.
int printArguments(int argc, wchar_t** argv) {
  std::string out;
  for (int i = 2; i < argc; ++i) {
    out += narrow(argv[i]);
    out += '\0';
  }
  return write(out) ? 0 : kFailed;
}

// Copies stdin to stdout until stdin ends; returns 0, or kFailed.
int copyInput() {
  StandardStream input = StandardStream::input();
  char buffer[4096];
  for (;;) {
    auto got = input.read(buffer);
    if (!got) {
      return kFailed;
    }
    if (*got == 0) {
      return 0;
    }
    if (!write(std::string_view(buffer, *got))) {
      return kFailed;
    }
  }
}

// Reads stdin until it ends and exits with kStreamEnded, so that a test can
// tell this exit from being killed.
int blockOnInput() {
  StandardStream input = StandardStream::input();
  char buffer[256];
  for (;;) {
    auto got = input.read(buffer);
    if (!got || *got == 0) {
      return kStreamEnded;
    }
  }
}

int writeBothStreams() {
  const bool written = write("out") && StandardStream::error().writeAll("err").has_value();
  return written ? 0 : kFailed;
}

// The environment block, one "NAME=value" per entry, each followed by a NUL.
int printEnvironment() {
  wchar_t* block = GetEnvironmentStringsW();
  std::string out;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    out += narrow(entry);
    out += '\0';
  }
  FreeEnvironmentStringsW(block);
  return write(out) ? 0 : kFailed;
}

int printWorkingDirectory() {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH * 4, buffer);
  return length != 0 && write(narrow(std::wstring_view(buffer, length))) ? 0 : kFailed;
}

// "console=<0|1> showwindow=<value of wShowWindow, or none>" and a line feed.
int printWindowState() {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  GetStartupInfoW(&startup);
  std::string out = "console=";
  out += GetConsoleWindow() != nullptr ? "1" : "0";
  out += " showwindow=";
  out += (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? std::to_string(startup.wShowWindow)
                                                       : std::string("none");
  out += '\n';
  return write(out) ? 0 : kFailed;
}

// Starts this program in "block" mode on the same stdin, prints the new
// process's id and a line feed, and waits for it: a stand-in for the helper
// with Tor below it.
int spawnBlockingChild() {
  auto self = velmora::platform::executablePath();
  if (!self) {
    return kFailed;
  }
  const StandardStream input = StandardStream::input();
  velmora::platform::SpawnOptions options;
  options.program = *self;
  options.args = {"block"};
  options.stdio.input = &input;
  auto child = velmora::platform::spawn(options);
  if (!child || !write(std::to_string((*child)->pid()) + "\n")) {
    return kFailed;
  }
  return (*child)->wait() ? 0 : kFailed;
}

int run(int argc, wchar_t** argv) {
  if (argc < 2) {
    return kFailed;
  }
  const std::wstring_view mode = argv[1];
  if (mode == L"args") {
    return printArguments(argc, argv);
  }
  if (mode == L"copy") {
    return copyInput();
  }
  if (mode == L"block") {
    return blockOnInput();
  }
  if (mode == L"streams") {
    return writeBothStreams();
  }
  if (mode == L"env") {
    return printEnvironment();
  }
  if (mode == L"cwd") {
    return printWorkingDirectory();
  }
  if (mode == L"window") {
    return printWindowState();
  }
  if (mode == L"spawn-block") {
    return spawnBlockingChild();
  }
  if (mode == L"exit" && argc == 3) {
    // Base 0: "0xc0000005" as well as "3".
    velmora::platform::exitProcess(static_cast<int>(std::wcstoul(argv[2], nullptr, 0)));
  }
  return kFailed;
}

}  // namespace

int main() {
  // The arguments as CommandLineToArgvW splits them, the rules tor.exe's own
  // start-up code follows too.
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) {
    return kFailed;
  }
  const int status = run(argc, argv);
  LocalFree(argv);
  return status;
}
