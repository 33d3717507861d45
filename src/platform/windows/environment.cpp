// Windows implementation: this process and its environment.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#include <string_view>

#include "platform/this_process.h"
#include "platform/windows/error_text.h"
#include "platform/windows/text.h"
#include "platform/windows/win32.h"

// What Windows Error Reporting collects, as the Windows SDK's werapi.h
// declares it (kernel32): mingw-w64's werapi.h does not compile.
extern "C" HRESULT WINAPI WerSetFlags(DWORD flags);
constexpr DWORD kWerFaultReportingNoHeap = 1;  // WER_FAULT_REPORTING_FLAG_NOHEAP

namespace velmora::platform {

using windows::containsNul;
using windows::narrow;
using windows::systemError;
using windows::widen;

std::string environmentValue(std::string_view name) {
  if (name.empty() || containsNul(name)) {
    return {};
  }
  const std::wstring wideName = widen(name);
  std::wstring value;
  // Asked for the size first, the value may grow before it is read: repeat.
  for (;;) {
    const DWORD capacity = static_cast<DWORD>(value.size());
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), capacity);
    if (length == 0) {
      return {};  // missing, or empty
    }
    if (length < capacity) {
      value.resize(length);
      return narrow(value);
    }
    value.resize(length);  // the size needed, counting the terminating NUL
  }
}

std::string homeDirectory() { return environmentValue("USERPROFILE"); }

std::string localAppDataDirectory() { return environmentValue("LOCALAPPDATA"); }

Result<std::string> executablePath() {
  // Long path names reach 32767 characters; double the buffer until it fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD capacity = static_cast<DWORD>(path.size());
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), capacity);
    if (length == 0) {
      return systemError("GetModuleFileName", GetLastError());
    }
    if (length < capacity) {
      path.resize(length);
      return narrow(path);
    }
    if (capacity >= 64 * 1024) {
      return systemError("GetModuleFileName", ERROR_INSUFFICIENT_BUFFER);
    }
    path.resize(path.size() * 2);
  }
}

std::int64_t currentProcessId() { return GetCurrentProcessId(); }

void prepareProcess() {
  // No "insert a disk" box and no crash dialog: nobody would see them, and
  // they would stop this process (and, inherited, Tor) instead of ending it.
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  // The proxy's password and the bridges stay in memory all session: a crash
  // report leaves the heap out. (A full dump that an administrator asks for
  // in the registry, or a debugger of the user's, still sees everything.)
  (void)WerSetFlags(kWerFaultReportingNoHeap);  // nothing to fall back to
  // A standard handle that is no handle of this process would be the value of
  // the next handle opened (the log), and replies would go there: forget it,
  // so that it reads as ended input or a closed output.
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = GetStdHandle(which);
    DWORD flags = 0;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
        !GetHandleInformation(handle, &flags)) {
      SetStdHandle(which, nullptr);
    }
  }
  // Nothing else: Windows reports writes to a closed pipe as errors anyway,
  // and ReadFile/WriteFile never translate bytes.
}

[[noreturn]] void exitProcess(int status) {
  // Not ExitProcess: it stops the other threads wherever they are and then
  // runs the DLL detach code and the C runtime's exit handlers, which can
  // deadlock on a lock a stopped thread held or use objects a thread was
  // changing. Terminating the own process runs none of that, closes every
  // handle (so Tor's job ends with it), and the exit code is `status`.
  // Callers flush what they wrote before; File writes are unbuffered.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  // Only reached if terminating failed, which it cannot for the own process.
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace velmora::platform
