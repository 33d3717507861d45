// Windows implementation of files replaced whole or removed, which only
// registering a host needs. An object of its own, as the PE linker keeps
// every function of an object it links: the helper carries none of this.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#include "platform/file_system.h"

#include "platform/file.h"
#include "platform/windows/error_text.h"
#include "platform/windows/text.h"
#include "platform/windows/win32.h"

namespace velmora::platform {

using windows::containsNul;
using windows::systemError;
using windows::widen;

namespace {

// Writes, flushes and closes the new file; it is the caller's to remove on failure.
Result<void> writeTemporary(const std::wstring& temporary, const std::string& path,
                            std::string_view content) {
  // CREATE_NEW: never write into a file someone else made. No sharing while
  // it is written; no SECURITY_ATTRIBUTES, so nothing inherits the handle.
  const HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return systemError("write " + path, GetLastError());
  File file(reinterpret_cast<std::intptr_t>(handle),
            path);  // its errors name the file being replaced
  if (auto written = file.writeAll(content); !written) return written;
  // Without this a crash right after the rename can leave an empty file.
  if (!FlushFileBuffers(handle)) return systemError("write " + path, GetLastError());
  return {};
}

}  // namespace

Result<void> replaceFile(const std::string& path, std::string_view content) {
  if (containsNul(path)) return systemError("write " + path, ERROR_INVALID_NAME);
  const std::string temporary = path + ".tmp-" + std::to_string(GetCurrentProcessId());
  const std::wstring wideTemporary = widen(temporary);
  auto written = writeTemporary(wideTemporary, path, content);
  if (written && !MoveFileExW(wideTemporary.c_str(), widen(path).c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    written = systemError("rename " + temporary + " " + path, GetLastError());
  }
  if (!written) {
    const DWORD saved = GetLastError();
    DeleteFileW(wideTemporary.c_str());
    SetLastError(saved);
  }
  return written;
}

Result<bool> removeFile(const std::string& path) {
  if (containsNul(path)) return systemError("remove " + path, ERROR_INVALID_NAME);
  if (DeleteFileW(widen(path).c_str())) return true;
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
  return systemError("remove " + path, code);
}

}  // namespace velmora::platform
