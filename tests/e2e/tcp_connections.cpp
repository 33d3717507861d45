#include "tcp_connections.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "os_probe.h"

namespace velmora::testing {
namespace {

constexpr char kEstablished[] = "01";
constexpr char kListening[] = "0A";

struct Socket {
  std::string local;
  std::string remote;
  std::string state;
};

// /proc/net/tcp writes an address as the bytes of each 32-bit word in the
// machine's order (little-endian here), then ":PORT" in big-endian hex.
std::string decodeEndpoint(const std::string& hex) {
  const auto colon = hex.find(':');
  const std::string address = hex.substr(0, colon);
  const auto port = static_cast<unsigned>(std::stoul(hex.substr(colon + 1), nullptr, 16));
  std::vector<unsigned> bytes;
  for (std::size_t word = 0; word < address.size(); word += 8) {
    for (int i = 3; i >= 0; --i) {
      bytes.push_back(static_cast<unsigned>(
          std::stoul(address.substr(word + static_cast<std::size_t>(i) * 2, 2), nullptr, 16)));
    }
  }
  std::ostringstream text;
  if (bytes.size() == 4) {
    text << bytes[0] << '.' << bytes[1] << '.' << bytes[2] << '.' << bytes[3];
  } else {
    text << '[' << std::hex;
    for (std::size_t i = 0; i < bytes.size(); i += 2) text << (i ? ":" : "") << (bytes[i] << 8 | bytes[i + 1]);
    text << ']';
  }
  text << std::dec << ':' << port;
  return text.str();
}

// Every TCP socket of this network namespace, by inode.
std::map<std::string, Socket> tcpSockets() {
  std::map<std::string, Socket> sockets;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);  // the column titles
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      if (fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode) {
        sockets[inode] = {decodeEndpoint(local), decodeEndpoint(remote), state};
      }
    }
  }
  return sockets;
}

// The inodes of the sockets a process holds ("socket:[INODE]" links in its fd folder).
std::vector<std::string> socketInodes(std::int64_t pid) {
  std::vector<std::string> inodes;
  std::error_code error;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  for (auto it = std::filesystem::directory_iterator(folder, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::error_code unreadable;
    const std::string target = std::filesystem::read_symlink(it->path(), unreadable).string();
    if (!unreadable && target.starts_with("socket:[") && target.ends_with(']')) {
      inodes.push_back(target.substr(8, target.size() - 9));
    }
  }
  return inodes;
}

std::string port(const std::string& endpoint) { return endpoint.substr(endpoint.rfind(':')); }

bool isWildcard(const std::string& endpoint) {
  return endpoint.starts_with("0.0.0.0:") || endpoint.starts_with("[0:0:0:0:0:0:0:0]:");
}

std::vector<std::int64_t> processTree(std::int64_t root) {
  std::vector<std::int64_t> tree = {root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (std::int64_t child : childProcesses(tree[i])) tree.push_back(child);
  }
  return tree;
}

}  // namespace

std::string commandName(std::int64_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(file, name);
  return name;
}

ConnectionWatch::ConnectionWatch(std::int64_t root) : root_(root), thread_([this] { sample(); }) {}

ConnectionWatch::~ConnectionWatch() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  stopping_.notify_all();
  thread_.join();
}

std::set<TcpConnection> ConnectionWatch::seen() {
  std::lock_guard lock(mu_);
  const auto groupListensOn = [&](const std::string& endpoint) {
    return std::ranges::any_of(listening_, [&](const std::string& listener) {
      return listener == endpoint || (isWildcard(listener) && port(listener) == port(endpoint));
    });
  };
  // One end at a group's listening endpoint: accepted by the group, or made to it.
  std::set<TcpConnection> leaving;
  for (const Held& held : held_) {
    if (!groupListensOn(held.local) && !groupListensOn(held.remote)) {
      leaving.insert({held.program, held.remote});
    }
  }
  return leaving;
}

void ConnectionWatch::sample() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    lock.unlock();
    const auto sockets = tcpSockets();
    std::vector<std::string> listening;
    std::vector<Held> held;
    for (std::int64_t pid : processTree(root_)) {
      const std::string program = commandName(pid);
      for (const std::string& inode : socketInodes(pid)) {
        const auto socket = sockets.find(inode);
        if (socket == sockets.end()) continue;
        if (socket->second.state == kListening) listening.push_back(socket->second.local);
        if (socket->second.state == kEstablished) {
          held.push_back({program, socket->second.local, socket->second.remote});
        }
      }
    }
    lock.lock();
    listening_.insert(listening.begin(), listening.end());
    held_.insert(held.begin(), held.end());
    stopping_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stop_; });
  }
}

std::string describe(const std::set<TcpConnection>& connections) {
  std::string text;
  for (const TcpConnection& connection : connections) {
    text += (text.empty() ? "" : ", ") + connection.program + " -> " + connection.remote;
  }
  return text.empty() ? "none" : text;
}

}  // namespace velmora::testing
