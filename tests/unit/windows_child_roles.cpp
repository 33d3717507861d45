// The roles of the test child that only Windows has: its environment block,
// its window state, and a child of its own in the same job.

#ifndef _WIN32
#error "windows_child_roles.cpp is a Windows-only part of the test child."
#endif

#include <cwchar>
#include <string>

#include "platform/child_process.h"
#include "platform/file.h"
#include "platform/this_process.h"
#include "platform/windows/text.h"
#include "platform/windows/win32.h"
#include "test_child.h"

namespace velmora::testing {
namespace {

using platform::StandardStream;
using platform::windows::narrow;

bool write(const std::string& data) { return StandardStream::output().writeAll(data).has_value(); }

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

// Starts this program in "block" role on the same stdin, prints the new
// process's id and a line feed, and waits for it: a stand-in for the helper
// with Tor below it.
int spawnBlockingChild() {
  auto self = platform::executablePath();
  if (!self) return kFailed;
  const StandardStream input = StandardStream::input();
  platform::SpawnOptions options;
  options.program = *self;
  options.args = {"block"};
  options.stdio.input = &input;
  auto child = platform::spawn(options);
  if (!child || !write(std::to_string((*child)->pid()) + "\n")) return kFailed;
  return (*child)->wait() ? 0 : kFailed;
}

}  // namespace

std::optional<int> playSystemRole(std::string_view role, const std::vector<std::string>&) {
  if (role == "env") return printEnvironment();
  if (role == "window") return printWindowState();
  if (role == "spawn-block") return spawnBlockingChild();
  return std::nullopt;
}

}  // namespace velmora::testing
