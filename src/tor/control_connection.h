#pragma once

// One connection to Tor's control port, authenticated with Tor's cookie: the
// exchange that the one-off commands and the held event connection share.

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "base/buffered_reader.h"
#include "base/error.h"
#include "platform/network.h"

namespace velmora {

// The longest reply line taken from Tor; its own are a few dozen bytes.
inline constexpr std::size_t kMaxControlReplyLine = 4096;

class ControlConnection {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Reads the cookie file (before connecting: without a cookie nothing is
  // asked), connects within `connectLimit`, sends each of `before` (commands
  // that Tor answers unauthenticated) and then AUTHENTICATE with the cookie.
  // The exchange ends at exchangeEnd(), asked once connected. The cookie goes
  // onto the connection and nowhere else. Errors: the cookie file's, "dial
  // tcp ...", and those of command().
  static Result<ControlConnection> open(std::int64_t port, const std::string& cookiePath,
                                        std::chrono::milliseconds connectLimit,
                                        const std::function<TimePoint()>& exchangeEnd,
                                        std::initializer_list<std::string> before = {});

  // Sends `command` and reads Tor's whole reply. Errors: "tor control:
  // <first reply line>" unless it begins with 250; "EOF"; "tor control:
  // reply longer than 4096 bytes"; the connection's own.
  Result<void> command(const std::string& command);

  // The next line Tor sends, without its CR LF, at most `limit` bytes with
  // them; nullopt when Tor closed the connection first. Errors: "<what>
  // longer than <limit> bytes", the connection's.
  Result<std::optional<std::string>> readLine(std::size_t limit, const std::string& what);

  // Reads and writes from now on wait as long as Tor takes.
  void clearDeadline();

 private:
  explicit ControlConnection(std::unique_ptr<platform::TcpConnection> connection);
  // One line of a reply; "EOF" when there is none.
  Result<std::string> replyLine();

  std::unique_ptr<platform::TcpConnection> connection_;
  // Reads connection_, which the pointer keeps in place when this object moves.
  std::unique_ptr<BufferedReader> reader_;
};

}  // namespace velmora
