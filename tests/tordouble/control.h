#pragma once

// The stand-in's control port: answers each received line with the next
// queued reply and records what it received. A connection that begins with
// PROTOCOLINFO is an event connection instead: it is answered as Tor answers
// a controller that subscribes to events, on a thread of its own, and gets
// what the script emits.

#include <chrono>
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
  std::optional<std::string> eventLogPath;  // what event connections receive
};

// Listens on 127.0.0.1:port before it returns, then serves connections one
// after another on a detached thread for the rest of the process's life.
std::expected<void, std::string> startControlServer(std::uint16_t port, ControlSetup setup);

// Waits up to `limit` for an event connection that sent SETEVENTS, then sends
// `text` on every such connection. False when none came in time.
bool emitEvent(const std::string& text, std::chrono::milliseconds limit);

}  // namespace tordouble
