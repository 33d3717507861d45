#include "control.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "os.h"

namespace tordouble {
namespace {

void report(const std::string& message) {
  os::write(os::Stream::Err, "tordouble: control: " + message + "\n");
}

// One text line per received line: its CR and LF are written as \r and \n.
void logLine(const std::optional<std::string>& logPath, std::string_view line) {
  if (!logPath) return;
  std::string entry;
  for (char c : line) {
    if (c == '\r') {
      entry += "\\r";
    } else if (c == '\n') {
      entry += "\\n";
    } else {
      entry += c;
    }
  }
  entry += '\n';
  if (auto appended = os::appendFile(*logPath, entry); !appended) report(appended.error());
}

// Hands over each complete line of `pending`, LF included, removing it.
template <typename OnLine>
void takeLines(std::string& pending, OnLine&& onLine) {
  for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
    const std::string line = pending.substr(0, end + 1);
    pending.erase(0, end + 1);
    if (!onLine(line)) return;
  }
}

// Returns when the connection is to be closed. `pending` holds what was
// received before.
void serveConnection(const os::Socket& connection, ControlSetup& setup, std::string pending) {
  bool silent = false;
  bool open = true;
  std::array<char, 4096> buffer{};
  for (;;) {
    takeLines(pending, [&](const std::string& line) {
      logLine(setup.logPath, line);
      if (silent) return true;
      if (setup.replies.empty()) return open = false;
      Reply reply = std::move(setup.replies.front());
      setup.replies.pop_front();
      switch (reply.kind) {
        case Reply::Kind::Text: return open = os::sendAll(connection, reply.text).has_value();
        case Reply::Kind::Close: return open = false;
        case Reply::Kind::Silent: silent = true; return true;
        case Reply::Kind::Partial:
          (void)os::sendAll(connection, reply.text);
          return open = false;
        case Reply::Kind::Exit:
          (void)os::sendAll(connection, reply.text);
          os::exitNow(0);
        case Reply::Kind::Endless: {
          const std::string chunk(65536, 'y');
          while (os::sendAll(connection, chunk)) {}
          return open = false;
        }
      }
      return true;
    });
    if (!open) return;
    auto received = os::receive(connection, buffer);
    if (!received || *received == 0) {
      if (!pending.empty()) logLine(setup.logPath, pending);
      return;
    }
    pending.append(buffer.data(), *received);
  }
}

// The event connections that subscribed. Every send on an event connection
// happens under `mu`, so a reply and an emitted event never interleave.
struct Subscribers {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<const os::Socket*> sockets;
};

Subscribers& subscribers() {
  static Subscribers all;
  return all;
}

// Tor's answer to PROTOCOLINFO for a control port with cookie authentication.
constexpr std::string_view kProtocolInfo =
    "250-PROTOCOLINFO 1\r\n250-AUTH METHODS=COOKIE\r\n250-VERSION Tor=\"0.4.9.3\"\r\n250 OK\r\n";

std::string_view answerTo(std::string_view line) {
  if (line.starts_with("PROTOCOLINFO")) return kProtocolInfo;
  if (line.starts_with("AUTHENTICATE ") || line.starts_with("SETEVENTS ")) return "250 OK\r\n";
  return "510 Unrecognized command\r\n";
}

void serveEvents(const os::Socket& connection, const std::optional<std::string>& logPath,
                 std::string pending) {
  Subscribers& all = subscribers();
  bool open = true;
  std::array<char, 4096> buffer{};
  for (;;) {
    takeLines(pending, [&](const std::string& line) {
      logLine(logPath, line);
      std::lock_guard lock(all.mu);
      open = os::sendAll(connection, answerTo(line)).has_value();
      if (open && line.starts_with("SETEVENTS ")) {
        all.sockets.push_back(&connection);
        all.changed.notify_all();
      }
      return open;
    });
    auto received = open ? os::receive(connection, buffer) : os::Result<std::size_t>(0);
    if (!received || *received == 0) break;
    pending.append(buffer.data(), *received);
  }
  std::lock_guard lock(all.mu);
  std::erase(all.sockets, &connection);
}

// What the peer sent up to its first LF (and any bytes after it in the same
// read), or everything until it closed.
std::string firstLine(const os::Socket& connection) {
  std::string received;
  std::array<char, 4096> buffer{};
  while (received.find('\n') == std::string::npos) {
    auto n = os::receive(connection, buffer);
    if (!n || *n == 0) break;
    received.append(buffer.data(), *n);
  }
  return received;
}

void serve(const os::Socket& listener, ControlSetup& setup) {
  for (;;) {
    auto connection = os::acceptConnection(listener);
    if (!connection) {
      report(connection.error());
      return;
    }
    std::string pending = firstLine(*connection);
    if (!pending.starts_with("PROTOCOLINFO")) {
      serveConnection(*connection, setup, std::move(pending));
      continue;
    }
    try {
      std::thread([events = std::move(*connection), logPath = setup.eventLogPath,
                   begun = std::move(pending)]() mutable {
        serveEvents(events, logPath, std::move(begun));
      }).detach();
    } catch (const std::system_error& e) {
      report(std::string("start thread: ") + e.what());
    }
  }
}

}  // namespace

bool emitEvent(const std::string& text, std::chrono::milliseconds limit) {
  Subscribers& all = subscribers();
  std::unique_lock lock(all.mu);
  if (!all.changed.wait_for(lock, limit, [&] { return !all.sockets.empty(); })) return false;
  for (const os::Socket* socket : all.sockets) (void)os::sendAll(*socket, text);
  return true;
}

std::expected<void, std::string> startControlServer(std::uint16_t port, ControlSetup setup) {
  auto listener = os::listenLoopback(port);
  if (!listener) return std::unexpected(listener.error());
  try {
    std::thread([listening = std::move(*listener), state = std::move(setup)]() mutable {
      serve(listening, state);
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("start thread: ") + e.what());
  }
  return {};
}

}  // namespace tordouble
