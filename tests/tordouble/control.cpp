#include "control.h"

#include <array>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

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

// Returns when the connection is to be closed.
void serveConnection(const os::Socket& connection, ControlSetup& setup) {
  std::string pending;
  bool silent = false;
  std::array<char, 4096> buffer{};
  for (;;) {
    auto received = os::receive(connection, buffer);
    if (!received || *received == 0) {
      if (!pending.empty()) logLine(setup.logPath, pending);
      return;
    }
    pending.append(buffer.data(), *received);
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      logLine(setup.logPath, std::string_view(pending).substr(0, end + 1));
      pending.erase(0, end + 1);
      if (silent) continue;
      if (setup.replies.empty()) return;
      Reply reply = std::move(setup.replies.front());
      setup.replies.pop_front();
      switch (reply.kind) {
        case Reply::Kind::Text:
          if (!os::sendAll(connection, reply.text)) return;
          break;
        case Reply::Kind::Close: return;
        case Reply::Kind::Silent: silent = true; break;
        case Reply::Kind::Partial: (void)os::sendAll(connection, reply.text); return;
        case Reply::Kind::Exit:
          (void)os::sendAll(connection, reply.text);
          os::exitNow(0);
        case Reply::Kind::Endless: {
          const std::string chunk(65536, 'y');
          while (os::sendAll(connection, chunk)) {}
          return;
        }
      }
    }
  }
}

void serve(const os::Socket& listener, ControlSetup& setup) {
  for (;;) {
    auto connection = os::acceptConnection(listener);
    if (!connection) {
      report(connection.error());
      return;
    }
    serveConnection(*connection, setup);
  }
}

}  // namespace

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
