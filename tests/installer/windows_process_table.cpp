// Prints every process the system (here: the Wine prefix) runs, one line each:
//   <pid> <parent pid> <job> <program file name>
// <job> is 1 when the process runs inside a job object, 0 when not, and ?
// when it cannot be opened to ask. Exit status 1 when no list was taken.

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/windows/text.h"

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using ScopedHandle = std::unique_ptr<void, HandleCloser>;

const char* jobColumn(DWORD pid) {
  // Wine answers IsProcessInJob only for a handle with the full query right.
  const ScopedHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
  BOOL inJob = FALSE;
  if (!process || !IsProcessInJob(process.get(), nullptr, &inJob)) return "?";
  return inJob ? "1" : "0";
}

}  // namespace

int main() {
  HANDLE raw = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (raw == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "CreateToolhelp32Snapshot failed: error %lu\n", GetLastError());
    return 1;
  }
  const ScopedHandle snapshot(raw);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(raw, &entry); more; more = Process32NextW(raw, &entry)) {
    std::printf("%lu %lu %s %s\n", entry.th32ProcessID, entry.th32ParentProcessID,
                jobColumn(entry.th32ProcessID), velmora::platform::windows::narrow(entry.szExeFile).c_str());
  }
  return 0;
}
