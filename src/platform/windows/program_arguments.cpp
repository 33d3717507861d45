// Windows implementation: the program's arguments, from the UTF-16 command
// line. Its own file, so that only the programs that ask for their arguments
// load shell32.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#include <memory>

#include "platform/this_process.h"
#include "platform/windows/text.h"
#include "platform/windows/win32.h"

#include <shellapi.h>

namespace velmora::platform {

using windows::narrow;

namespace {

struct LocalFreeDeleter {
  void operator()(wchar_t** block) const { LocalFree(block); }
};

}  // namespace

std::vector<std::string> programArguments(int, char**) {
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalFreeDeleter> wide(
      CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<std::string> arguments;
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(narrow(wide.get()[i]));
  return arguments;
}

}  // namespace velmora::platform
