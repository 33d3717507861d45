// Windows implementation of spawn() and Process: CreateProcessW with an explicit
// list of inherited handles, each child in its own kill-on-close job object.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/windows/command_line.h"
#include "platform/windows/environment_block.h"
#include "platform/windows/error_text.h"
#include "platform/windows/exit_status.h"
#include "platform/windows/handle.h"
#include "platform/windows/text.h"
#include "platform/windows/win32.h"

namespace velmora::platform {

using windows::ScopedHandle;
using windows::systemError;
using windows::widen;

namespace {

// Milliseconds for WaitForSingleObject: the time left, rounded up so that a
// wait never ends before the deadline; INFINITE for the latest time there is.
DWORD timeoutUntil(std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  if (deadline == steady_clock::time_point::max()) {
    return INFINITE;
  }
  const auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
  return static_cast<DWORD>(std::clamp<decltype(left)>(left, 0, INFINITE - 1));
}

class WindowsProcess final : public Process {
 public:
  WindowsProcess(ScopedHandle process, ScopedHandle job, DWORD pid)
      : process_(std::move(process)), job_(std::move(job)), pid_(pid) {}

  std::int64_t pid() const override { return pid_; }

  Result<void> wait() override { return *waitUntil(std::chrono::steady_clock::time_point::max()); }

  std::optional<Result<void>> waitUntil(std::chrono::steady_clock::time_point deadline) override {
    for (;;) {
      const DWORD waited = WaitForSingleObject(process_.get(), timeoutUntil(deadline));
      if (waited == WAIT_FAILED) {
        return systemError("WaitForSingleObject", GetLastError());
      }
      if (waited == WAIT_OBJECT_0) {
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return std::nullopt;
      }
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) {
      return systemError("GetExitCodeProcess", GetLastError());
    }
    return windows::exitStatusResult(code);
  }

  // Safe beside wait() on another thread: both only use the process handle,
  // which stays open (and keeps the pid reserved) until this object dies.
  Result<void> terminate() override {
    if (TerminateProcess(process_.get(), 1)) {
      return {};
    }
    const DWORD code = GetLastError();
    // A process that has already ended refuses with "access denied".
    if (WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) {
      return {};
    }
    return systemError("TerminateProcess", code);
  }

 private:
  ScopedHandle process_;
  // The only handle to the child's job: destroying this object, or this
  // process ending in any way, closes it and so ends the child.
  ScopedHandle job_;
  DWORD pid_;
};

// The handles a child gets as stdin, stdout and stderr: inheritable duplicates
// that exist only until CreateProcess has copied them, so that no later child
// (nor one started meanwhile with a handle list) can inherit them.
class ChildHandles {
 public:
  Result<void> prepare(const ChildStdio& stdio) {
    const Stream* files[] = {stdio.input, stdio.output, stdio.error};
    for (std::size_t i = 0; i < 3; ++i) {
      HANDLE source = nullptr;
      if (files[i] != nullptr) {
        // A closed stream holds -1, which as a HANDLE means this very process:
        // duplicating it would hand the child a handle to us.
        if (!files[i]->isOpen()) {
          return systemError("DuplicateHandle", ERROR_INVALID_HANDLE);
        }
        source = reinterpret_cast<HANDLE>(files[i]->nativeHandle());
      } else {
        auto nul = nullDevice();
        if (!nul) {
          return std::unexpected(std::move(nul.error()));
        }
        source = *nul;
      }
      auto inherited = inheritable(source);
      if (!inherited) {
        return std::unexpected(std::move(inherited.error()));
      }
      std_[i] = *inherited;
    }
    return {};
  }

  HANDLE input() const { return std_[0]; }
  HANDLE output() const { return std_[1]; }
  HANDLE error() const { return std_[2]; }
  // Each handle once: CreateProcess rejects a list that names one twice, as
  // happens when stdout and stderr are the same pipe.
  std::span<const HANDLE> list() const { return list_; }

 private:
  Result<HANDLE> nullDevice() {
    if (!nul_.isValid()) {
      nul_.reset(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!nul_.isValid()) {
        return systemError("open NUL", GetLastError());
      }
    }
    return nul_.get();
  }

  Result<HANDLE> inheritable(HANDLE source) {
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      if (sources_[i] == source) {
        return list_[i];
      }
    }
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &duplicate, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
      return systemError("DuplicateHandle", GetLastError());
    }
    owned_.emplace_back(duplicate);
    sources_.push_back(source);
    list_.push_back(duplicate);
    return duplicate;
  }

  ScopedHandle nul_;
  std::vector<ScopedHandle> owned_;
  std::vector<HANDLE> sources_;
  std::vector<HANDLE> list_;  // list_[i] duplicates sources_[i]
  HANDLE std_[3] = {};
};

// A PROC_THREAD_ATTRIBUTE_LIST holding only the list of inherited handles.
// The handles must stay valid while the list is in use.
class HandleListAttribute {
 public:
  HandleListAttribute() = default;
  HandleListAttribute(const HandleListAttribute&) = delete;
  HandleListAttribute& operator=(const HandleListAttribute&) = delete;
  ~HandleListAttribute() {
    if (initialized_) {
      DeleteProcThreadAttributeList(list());
    }
  }

  Result<void> init(std::span<const HANDLE> handles) {
    SIZE_T size = 0;
    // Asking for the size "fails" with ERROR_INSUFFICIENT_BUFFER.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize((size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) {
      return systemError("InitializeProcThreadAttributeList", GetLastError());
    }
    initialized_ = true;
    if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   const_cast<HANDLE*>(handles.data()), handles.size_bytes(),
                                   nullptr, nullptr)) {
      return systemError("UpdateProcThreadAttribute", GetLastError());
    }
    return {};
  }

  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  std::vector<std::max_align_t> storage_;
  bool initialized_ = false;
};

Result<ScopedHandle> createKillOnCloseJob() {
  // No SECURITY_ATTRIBUTES: the handle is not inheritable. A child holding
  // one would keep its own job open, and nothing would end it.
  ScopedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.isValid()) {
    return systemError("CreateJobObject", GetLastError());
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // KILL_ON_JOB_CLOSE: closing the last handle ends every process in the job;
  // that handle is ours, so the child ends when we do, however we end.
  // DIE_ON_UNHANDLED_EXCEPTION: a crashing child ends instead of waiting in
  // an error report dialog that a hidden process can never show.
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof(limits))) {
    return systemError("SetInformationJobObject", GetLastError());
  }
  return job;
}

struct EnvironmentBlockDeleter {
  void operator()(wchar_t* block) const { FreeEnvironmentStringsW(block); }
};

// Refuses what a NUL-terminated Win32 string or an environment block cannot
// carry; the message says what was wrong with the options.
Result<void> checkOptions(const SpawnOptions& options) {
  using windows::containsNul;
  bool nul = containsNul(options.program) || containsNul(options.workingDirectory);
  for (const std::string& argument : options.args) {
    nul = nul || containsNul(argument);
  }
  for (const auto& [name, value] : options.environment) {
    if (name.empty() || name.find('=') != std::string::npos || containsNul(name)) {
      return fail("invalid environment variable name \"" + name + "\"");
    }
    nul = nul || containsNul(value);
  }
  if (nul) {
    return fail("a NUL character in the program, an argument or the environment");
  }
  return {};
}

struct Prepared {
  std::wstring program;
  std::wstring commandLine;
  std::wstring workingDirectory;
  std::wstring environment;  // empty: the caller's own
};

Prepared prepare(const SpawnOptions& options) {
  Prepared prepared;
  prepared.program = widen(options.program);
  std::vector<std::wstring> args;
  args.reserve(options.args.size());
  for (const std::string& argument : options.args) {
    args.push_back(widen(argument));
  }
  prepared.commandLine = windows::buildCommandLine(prepared.program, args);
  prepared.workingDirectory = widen(options.workingDirectory);
  if (!options.environment.empty()) {
    std::vector<windows::EnvironmentOverride> overrides;
    for (const auto& [name, value] : options.environment) {
      overrides.emplace_back(widen(name), widen(value));
    }
    const std::unique_ptr<wchar_t, EnvironmentBlockDeleter> current(GetEnvironmentStringsW());
    prepared.environment = windows::buildEnvironmentBlock(current.get(), overrides);
  }
  return prepared;
}

}  // namespace

Result<std::unique_ptr<Process>> spawn(const SpawnOptions& options) {
  const std::string context = "CreateProcess " + options.program;
  if (auto valid = checkOptions(options); !valid) {
    return std::unexpected(Error::wrap(context, std::move(valid.error())));
  }
  Prepared prepared = prepare(options);

  auto job = createKillOnCloseJob();
  if (!job) {
    return std::unexpected(Error::wrap(context, std::move(job.error())));
  }
  ChildHandles handles;
  if (auto ready = handles.prepare(options.stdio); !ready) {
    return std::unexpected(Error::wrap(context, std::move(ready.error())));
  }
  HandleListAttribute attributes;
  if (auto ready = attributes.init(handles.list()); !ready) {
    return std::unexpected(Error::wrap(context, std::move(ready.error())));
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  // USESTDHANDLES: the three handles below, not the ones of this process.
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handles.input();
  startup.StartupInfo.hStdOutput = handles.output();
  startup.StartupInfo.hStdError = handles.error();
  startup.lpAttributeList = attributes.list();

  // EXTENDED_STARTUPINFO_PRESENT: `startup` carries the handle list.
  // CREATE_UNICODE_ENVIRONMENT: the block is UTF-16.
  // CREATE_SUSPENDED: the child runs no instruction before it is in its job,
  // so neither it nor anything it starts can escape the job.
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  if (options.hidden) {
    // SW_HIDE: the first window a GUI child shows stays hidden.
    startup.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    // CREATE_NO_WINDOW: a console child (tor.exe) gets no console window,
    // which Windows would otherwise open for it, since we have no console.
    flags |= CREATE_NO_WINDOW;
  }

  PROCESS_INFORMATION info{};
  // bInheritHandles TRUE, restricted by the handle list to exactly the three
  // duplicates. The application name is given, so no search path is used; a
  // relative one is found from our working directory, not the child's.
  if (!CreateProcessW(
          prepared.program.c_str(), prepared.commandLine.data(), nullptr, nullptr, TRUE, flags,
          prepared.environment.empty() ? nullptr : prepared.environment.data(),
          prepared.workingDirectory.empty() ? nullptr : prepared.workingDirectory.c_str(),
          &startup.StartupInfo, &info)) {
    return systemError(context, GetLastError());
  }
  ScopedHandle process(info.hProcess);
  const ScopedHandle thread(info.hThread);

  if (!AssignProcessToJobObject(job->get(), process.get())) {
    const DWORD code = GetLastError();
    TerminateProcess(process.get(), 1);
    return systemError(context + ": AssignProcessToJobObject", code);
  }
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD code = GetLastError();
    TerminateProcess(process.get(), 1);
    return systemError(context + ": ResumeThread", code);
  }
  return std::make_unique<WindowsProcess>(std::move(process), std::move(*job), info.dwProcessId);
}

}  // namespace velmora::platform
