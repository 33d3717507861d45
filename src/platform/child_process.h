#pragma once

// The child processes this process starts.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/file.h"

namespace velmora::platform {

struct ChildStdio {
  const Stream* input = nullptr;   // nullptr: the null device
  const Stream* output = nullptr;  // nullptr: the null device
  const Stream* error = nullptr;   // nullptr: the null device; may equal output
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
  // Waits at most until the deadline: nullopt while the process still runs,
  // else its end as wait() gives it, which then counts as that one wait.
  // May be called again after a nullopt.
  virtual std::optional<Result<void>> waitUntil(std::chrono::steady_clock::time_point deadline) = 0;
  // Forced termination without waiting (SIGKILL to the process group;
  // TerminateProcess with exit code 1, the job ending the rest). Never
  // reaches another process that reused the pid of this one.
  virtual Result<void> terminate() = 0;
};

// Starts a child that inherits the three streams of options.stdio and nothing
// else, and that ends when this process ends, however it ends. The processes
// the child starts end with it (POSIX: it leads a process group of its own,
// killed when the child ends or is terminated; Windows: its job object,
// ended with the Process object or this process).
// Call it from a thread that lives as long as the process (the main thread):
// Linux ties the child's parent-death signal to the thread that started it.
// A program that cannot be started gives an error naming it and the reason.
Result<std::unique_ptr<Process>> spawn(const SpawnOptions& options);

}  // namespace velmora::platform
