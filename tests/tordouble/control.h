#pragma once

// The stand-in's control port: answers each received line with the next
// queued reply and records what it received.

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>

namespace tordouble {

struct Reply {
  enum class Kind {
    Text,     // send text
    Close,    // close the connection instead of answering
    Silent,   // never answer again on this connection; keep reading
    Partial,  // send text, then close
    Exit,     // send text, then end the process with status 0 (SIGNAL SHUTDOWN)
    Endless,  // send one line without end, until the peer goes away
  };
  Kind kind;
  std::string text;
};

struct ControlSetup {
  std::deque<Reply> replies;  // shared by all connections, consumed in order
  std::optional<std::string> logPath;
};

// Listens on 127.0.0.1:port before it returns, then serves connections one
// after another on a detached thread for the rest of the process's life.
std::expected<void, std::string> startControlServer(std::uint16_t port, ControlSetup setup);

}  // namespace tordouble
