#pragma once

// Who a group of processes talks to over TCP, read from /proc: for proving that
// Tor, and the transport programs it starts, reach the network only through a
// bridge or a proxy. Linux only.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

struct TcpConnection {
  std::string program;  // the command name of the process that holds it
  std::string remote;   // "127.0.0.1:9050"; IPv6 as "[...]:port"
  auto operator<=>(const TcpConnection&) const = default;
};

// The established TCP connections that the process `root` and its descendants
// hold towards sockets that none of them listens on: what leaves the group.
// Connections inside the group (a helper to Tor's control port, Tor to a
// transport's SOCKS port) are not listed.
//
// Samples every few milliseconds from construction until destruction, so that
// short-lived connections are seen too. A connection counts as inside when the
// group listened on either of its ends at any sample: a Tor that is ending
// closes its listeners before its accepted connections, and the helper's end
// of its control connection outlives the listener by a moment.
class ConnectionWatch {
 public:
  explicit ConnectionWatch(std::int64_t root);
  ~ConnectionWatch();
  ConnectionWatch(const ConnectionWatch&) = delete;
  ConnectionWatch& operator=(const ConnectionWatch&) = delete;

  // Every distinct connection that left the group so far.
  std::set<TcpConnection> seen();

 private:
  struct Held {
    std::string program;
    std::string local;
    std::string remote;
    auto operator<=>(const Held&) const = default;
  };

  void sample();

  const std::int64_t root_;
  std::mutex mu_;
  std::condition_variable stopping_;
  bool stop_ = false;                // guarded by mu_
  std::set<std::string> listening_;  // guarded by mu_: every endpoint the group listened on
  std::set<Held> held_;              // guarded by mu_: every established connection seen
  std::thread thread_;
};

// The kernel's name of a process: the first 15 characters of its program's name.
std::string commandName(std::int64_t pid);

// "obfs4proxy -> 127.0.0.1:9001, tor -> ..." for a failure message.
std::string describe(const std::set<TcpConnection>& connections);

}  // namespace velmora::testing
