#pragma once

// A program run to its end: what it writes on both streams, read at once so
// that neither pipe can fill up while the other is read, and a time limit at
// which it is terminated.

#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/thread_starter.h"

namespace velmora::platform {

// Where the program's standard error goes.
enum class ErrorStream {
  apart,       // collected in RunOutcome::errors
  withOutput,  // on the same pipe as the output, in RunOutcome::output
  discarded,   // read and thrown away
};

struct RunCommand {
  std::string program;
  std::vector<std::string> args;
  std::string workingDirectory;  // empty: the caller's
  // Set on top of the caller's own environment, as in SpawnOptions.
  std::vector<std::pair<std::string, std::string>> environment;
  // Written to its standard input, which is then closed; nullopt: the null device.
  std::optional<std::string> input;
  ErrorStream errors = ErrorStream::apart;
  bool hidden = false;  // as in SpawnOptions
  // The program and its output must have ended by then; it is terminated otherwise.
  std::chrono::milliseconds limit{0};
  // Output beyond this many bytes terminates the program at once.
  std::size_t maxOutput = std::numeric_limits<std::size_t>::max();
};

struct RunOutcome {
  Result<void> exit;  // as Process::wait() gives it
  std::string output;
  std::string errors;  // empty unless ErrorStream::apart
  // The limit came first: it was terminated, and its output may be cut short.
  bool terminatedAtLimit = false;
  // It wrote more than maxOutput bytes and was terminated; `output` is cut short.
  bool outputTooLong = false;
};

// Starts the program, waits for it to end and collects what it wrote. Fails
// when it cannot be started, when a stream cannot be read, or when a thread
// of the run cannot be started (the program is then terminated). The
// threads that read its streams may outlive the call when something the
// program started holds them open.
Result<RunOutcome> runToEnd(const RunCommand& command,
                            const ThreadStarter& startThread = startDetachedThread);

}  // namespace velmora::platform
