#pragma once

// A pluggable transport run as a managed client: started with the
// managed-transport environment, it prints on its standard output the
// SOCKS5 port through which its tunnel is reached.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/thread_starter.h"
#include "platform/child_process.h"
#include "platform/file.h"

namespace velmora::distributor {

struct ManagedTransportOptions {
  std::string program;      // the transport program's path
  std::string transport;    // the one transport asked for, such as "meek_lite"
  std::string stateFolder;  // TOR_PT_STATE_LOCATION, created when missing
  // Empty, or the URL of the proxy the transport connects through
  // (socks4a://, socks5://[user:password@], http://[user:password@]).
  std::string proxy;
  // "CMETHODS DONE" must come within this.
  std::chrono::milliseconds startBound{std::chrono::seconds(30)};
  // How long a transport whose standard input has ended may take to end
  // itself before it is terminated.
  std::chrono::milliseconds stopBound{std::chrono::seconds(2)};
  // Starts the thread that reads the transport's output as long as it runs.
  ThreadStarter startThread = startDetachedThread;
};

class ManagedTransport {
 public:
  // Starts the program hidden, its standard error on the null device, and
  // waits for its SOCKS5 port. Call it from a thread that lives as long as
  // the transport is used, as platform::spawn says. Errors: "The <transport>
  // transport is not installed for Velmora (missing <program>).", "could
  // not start the <transport> transport: <reason>", "the transport ended
  // before it was ready: exit status N", "the transport did not start within
  // <duration>", and what TransportStartup::feed reports. A transport that
  // failed to start is terminated at once.
  static Result<std::unique_ptr<ManagedTransport>> start(const ManagedTransportOptions& options);

  // Ends its standard input, which asks it to end (TOR_PT_EXIT_ON_STDIN_CLOSE),
  // and terminates it if it is still running after the stop bound.
  ~ManagedTransport();
  ManagedTransport(const ManagedTransport&) = delete;
  ManagedTransport& operator=(const ManagedTransport&) = delete;

  // On 127.0.0.1.
  std::int64_t socksPort() const { return socksPort_; }

 private:
  ManagedTransport(std::unique_ptr<platform::Process> process, platform::File input,
                   std::int64_t socksPort, std::chrono::milliseconds stopBound)
      : process_(std::move(process)),
        input_(std::move(input)),
        socksPort_(socksPort),
        stopBound_(stopBound) {}

  const std::unique_ptr<platform::Process> process_;
  platform::File input_;  // the write end of its standard input
  const std::int64_t socksPort_;
  const std::chrono::milliseconds stopBound_;
};

}  // namespace velmora::distributor
