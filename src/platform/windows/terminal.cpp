// Windows implementation of terminal.h.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#include "platform/terminal.h"
#include "platform/windows/win32.h"

namespace velmora::platform {

bool isTerminal(const Stream& stream) {
  if (!stream.isOpen()) return false;
  const auto handle = reinterpret_cast<HANDLE>(stream.nativeHandle());
  // The null device is a character device too; only a console has a mode.
  DWORD mode = 0;
  return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
}

void useUtf8Console() {
  // Fails harmlessly when no console is attached (output to a pipe or file).
  SetConsoleOutputCP(CP_UTF8);
}

}  // namespace velmora::platform
