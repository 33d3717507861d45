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
std::vector<TcpConnection> connectionsLeaving(std::int64_t root);

// Collects connectionsLeaving(root) from construction until destruction,
// sampling every few milliseconds, so that short-lived connections are seen
// too; what() holds every distinct one so far.
class ConnectionWatch {
 public:
  explicit ConnectionWatch(std::int64_t root);
  ~ConnectionWatch();
  ConnectionWatch(const ConnectionWatch&) = delete;
  ConnectionWatch& operator=(const ConnectionWatch&) = delete;

  std::set<TcpConnection> seen();

 private:
  void sample();

  const std::int64_t root_;
  std::mutex mu_;
  std::condition_variable stopping_;
  bool stop_ = false;            // guarded by mu_
  std::set<TcpConnection> seen_;  // guarded by mu_
  std::thread thread_;
};

// The kernel's name of a process: the first 15 characters of its program's name.
std::string commandName(std::int64_t pid);

// "obfs4proxy -> 127.0.0.1:9001, tor -> ..." for a failure message.
std::string describe(const std::set<TcpConnection>& connections);

}  // namespace velmora::testing
