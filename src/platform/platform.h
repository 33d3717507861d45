#pragma once

// The one interface to the operating system. posix.cpp and windows.cpp implement
// it and CMake compiles exactly one of them; no code outside src/platform/
// includes a system header or tests for the system it runs on.
//
// Text crossing this interface is UTF-8. Errors carry the system's own reason,
// in the layouts the rest of the program shows to the extension or the log.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_stream.h"
#include "base/error.h"
#include "base/path_style.h"

namespace velmora::platform {

// --- Facts about the system ------------------------------------------------

extern const PathStyle kPathStyle;
extern const std::string_view kExecutableSuffix;  // ".exe" or ""

// --- Byte streams ------------------------------------------------------------

// A move-only owner of a file descriptor or HANDLE. The standard streams are
// borrowed: destroying those objects leaves the stream open.
class File final : public ByteSource, public ByteSink {
 public:
  File() = default;
  File(std::intptr_t handle, std::string name, bool owned = true)
      : handle_(handle), name_(std::move(name)), owned_(owned) {}
  ~File() override;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  static File standardInput();
  static File standardOutput();
  static File standardError();

  bool isOpen() const;
  const std::string& name() const { return name_; }
  // For the platform implementation only.
  std::intptr_t nativeHandle() const { return handle_; }

  Result<std::size_t> read(std::span<char> buffer) override;
  Result<void> writeAll(std::string_view data) override;
  void close();

 private:
  std::intptr_t handle_ = -1;
  std::string name_;
  bool owned_ = false;
};

struct Pipe {
  File readEnd;
  File writeEnd;
};

// Both ends are private to this process: no child inherits them unless they
// are handed to spawn().
Result<Pipe> createPipe();

// --- Files and directories -------------------------------------------------

// Creates the directory and its missing parents, asking for permission bits
// 0700. An existing directory is no error. "mkdir <path>: <reason>".
Result<void> makeDirectories(const std::string& path);

// Succeeds when the path names anything in the file system. "stat <path>: <reason>".
Result<void> statPath(const std::string& path);

// Opens for writing only, created (bits 0600) or truncated, never inherited by
// children. A symbolic link (reparse point) is never followed and the open
// never blocks: anything but a regular file is refused, "open <path>: not a
// regular file", and so is a link, whatever it points at. "open <path>: <reason>".
Result<File> createTruncated(const std::string& path);

// The whole content of a regular file, opened as guardedly as createTruncated
// opens, and refused when it holds more than maxBytes:
// "read <path>: larger than N bytes".
Result<std::string> readSmallFile(const std::string& path, std::size_t maxBytes);

// The whole content. "open <path>: <reason>" or "read <path>: <reason>".
Result<std::string> readWholeFile(const std::string& path);

// --- The process and its environment ---------------------------------------

// The value, or "" when the variable is missing (callers treat empty as unset).
std::string environmentValue(std::string_view name);

// The user's home directory ($HOME; %USERPROFILE% on Windows), "" when unknown.
std::string homeDirectory();

Result<std::string> executablePath();

// The path made absolute against the working directory and cleaned.
Result<std::string> absolutePath(const std::string& path);

std::int64_t currentProcessId();

// Once at start-up, before anything is opened: a closed standard descriptor
// gets the null device (POSIX), an invalid standard handle is dropped, so
// that it reads as ended input and refuses writes (Windows); a write to a
// closed pipe becomes an error value instead of a signal; standard streams
// carry bytes unchanged.
void prepareProcess();

// Ends the process at once with the status, running no destructors: threads
// that still run cannot race the teardown of objects they use.
[[noreturn]] void exitProcess(int status);

struct LocalTime {
  int year, month, day, hour, minute, second;
};
LocalTime localTimeNow();

// --- Child processes ---------------------------------------------------------

struct ChildStdio {
  const File* input = nullptr;   // nullptr: the null device
  const File* output = nullptr;  // nullptr: the null device
  const File* error = nullptr;   // nullptr: the null device; may equal output
};

struct SpawnOptions {
  std::string program;
  std::vector<std::string> args;  // after the program itself
  std::string workingDirectory;   // empty: the caller's
  // Set on top of the caller's own environment, which the child otherwise gets.
  std::vector<std::pair<std::string, std::string>> environment;
  ChildStdio stdio;
  // No window and no console for the child (Windows: SW_HIDE, CREATE_NO_WINDOW).
  bool hidden = false;
};

class Process {
 public:
  virtual ~Process() = default;
  virtual std::int64_t pid() const = 0;
  // Blocks until the process has ended. No error for exit status 0; otherwise
  // "exit status N" (from 65536 on "exit status 0x<hex>"), "signal: <name>",
  // or the failure of waiting itself. Called once.
  virtual Result<void> wait() = 0;
  // Forced termination without waiting (SIGKILL to the process group;
  // TerminateProcess with exit code 1, the job ending the rest). Never
  // reaches another process that reused the pid of this one.
  virtual Result<void> terminate() = 0;
};

// Starts a child that inherits the three handles of options.stdio and nothing
// else, and that ends when this process ends, however it ends. The processes
// the child starts end with it (POSIX: it leads a process group of its own,
// killed when the child ends or is terminated; Windows: its job object,
// ended with the Process object or this process).
// Call it from a thread that lives as long as the process (the main thread):
// Linux ties the child's parent-death signal to the thread that started it.
// A program that cannot be started gives an error naming it and the reason.
Result<std::unique_ptr<Process>> spawn(const SpawnOptions& options);

// --- Loopback TCP ------------------------------------------------------------

// A listener on 127.0.0.1 with a port chosen by the system; closed when destroyed.
class LoopbackListener {
 public:
  static Result<LoopbackListener> open();
  ~LoopbackListener();
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&&) = delete;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  Result<std::int64_t> port() const;

 private:
  explicit LoopbackListener(std::intptr_t socket) : socket_(socket) {}
  std::intptr_t socket_;
};

// One TCP connection. Every read and write honours the deadline, if one is
// set; the socket is closed exactly once, when the object is destroyed.
class TcpConnection : public ByteSource, public ByteSink {
 public:
  // Connects to 127.0.0.1:port within the time limit.
  // "dial tcp 127.0.0.1:N: <reason>", the reason "i/o timeout" after the limit.
  static Result<std::unique_ptr<TcpConnection>> dialLoopback(std::int64_t port,
                                                             std::chrono::milliseconds limit);

  virtual void setDeadline(std::chrono::steady_clock::time_point deadline) = 0;
  // Errors: "read tcp L->R: <reason>", "write tcp L->R: <reason>", the reason
  // "i/o timeout" once the deadline has passed. read() returns 0 at the end
  // of the stream.
};

}  // namespace velmora::platform
