#pragma once

// A native-messaging host started as a browser starts one: pipes on its
// standard input and output, its standard error shared with ours. A thread
// reads its events, prints them and keeps their names for waits.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "app/client/printer.h"
#include "base/error.h"
#include "base/thread_starter.h"
#include "platform/child_process.h"
#include "platform/file.h"

namespace velmora::client {

struct HostState;

class Host {
 public:
  // "could not start <program>: <reason>" when it cannot be started; the
  // starter's error, with the host terminated, when its reader cannot start.
  static Result<Host> start(const std::string& program, std::shared_ptr<Printer> printer,
                            const ThreadStarter& startThread = startDetachedThread);

  // Writes one request frame. Fails once the host stopped reading.
  Result<void> send(std::string_view request);

  // How many events arrived so far.
  std::size_t received() const;

  // Waits for an event named `name` among those after the first `after`.
  // Fails on an "error" event, the end of the host's output, or the limit.
  Result<void> waitFor(const std::string& name, std::size_t after, std::chrono::seconds limit);

  // Closes the host's input, then waits for the end of its output and its
  // exit; a host still running after `limit` is terminated. The host's exit
  // status: no error for 0.
  Result<void> finish(std::chrono::seconds limit);

 private:
  Host(platform::File input, std::unique_ptr<platform::Process> process,
       std::shared_ptr<HostState> state)
      : input_(std::move(input)), process_(std::move(process)), state_(std::move(state)) {}

  platform::File input_;
  // Ends the host, should it still run, when this object goes.
  std::unique_ptr<platform::Process> process_;
  // Shared with the detached reader thread, which may outlive this object.
  std::shared_ptr<HostState> state_;
};

}  // namespace velmora::client
