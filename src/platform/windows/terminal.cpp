// Windows implementation of terminal.h.

#ifndef _WIN32
#error "src/platform/windows/ is the Windows implementation; build posix.cpp elsewhere."
#endif

#include "platform/terminal.h"
#include "platform/windows/win32.h"

namespace velmora::platform {

bool isTerminal(const File& file) {
  if (!file.isOpen()) return false;
  const auto handle = reinterpret_cast<HANDLE>(file.nativeHandle());
  // The null device is a character device too; only a console has a mode.
  DWORD mode = 0;
  return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace velmora::platform
