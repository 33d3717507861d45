#include <windows.h>
#include <tlhelp32.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "os_probe.h"

namespace velmora::testing {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

DWORD asPid(std::int64_t pid) { return static_cast<DWORD>(pid); }

}  // namespace

bool processGone(std::int64_t pid) {
  Handle process(OpenProcess(SYNCHRONIZE, FALSE, asPid(pid)));
  return !process.valid() || WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

int openHandleCount(std::int64_t pid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, asPid(pid)));
  DWORD count = 0;
  if (!process.valid() || !GetProcessHandleCount(process.get(), &count)) return -1;
  return static_cast<int>(count);
}

int threadCount(std::int64_t pid) {
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int n = 0;
  for (BOOL more = Thread32First(snapshot.get(), &entry); more;
       more = Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID == asPid(pid)) ++n;
  }
  return n;
}

std::vector<std::int64_t> childProcesses(std::int64_t pid) {
  std::vector<std::int64_t> children;
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ParentProcessID == asPid(pid) && !processGone(entry.th32ProcessID)) {
      children.push_back(entry.th32ProcessID);
    }
  }
  return children;
}

void killOutright(std::int64_t pid) {
  Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, asPid(pid)));
  if (process.valid()) TerminateProcess(process.get(), 1);
}

}  // namespace velmora::testing

namespace velmora::testing {

void setEnvironment(const std::string& name, const std::string& value) {
  auto wide = [](const std::string& text) {
    std::wstring out(text.size() + 1, L'\0');
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return out;
  };
  SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

bool wineLostAProcessStart(const std::string& text) {
  return text.find("CreateProcess ") != std::string::npos &&
         text.find(": Internal error.") != std::string::npos;
}

bool makeFifo(const std::string&) { return false; }

bool letEveryoneWrite(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  const int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), length);
  const bool done = GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) &&
                    SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
  LocalFree(descriptor);
  return done;
}

}  // namespace velmora::testing
