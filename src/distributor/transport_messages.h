#pragma once

// What a pluggable transport run as a managed client (version 1 of the
// managed-transport protocol) prints on its standard output, one line at a
// time, and what the lines up to "CMETHODS DONE" say about its start.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace velmora::distributor {

enum class TransportMessageKind {
  version,       // VERSION 1
  versionError,  // VERSION-ERROR <message>
  envError,      // ENV-ERROR <message>
  method,        // CMETHOD <name> socks5 127.0.0.1:<port> [options]
  methodError,   // CMETHOD-ERROR <name> <message>
  methodsDone,   // CMETHODS DONE
  proxyDone,     // PROXY DONE
  proxyError,    // PROXY-ERROR <message>
  ignored,       // LOG, STATUS, and lines of later versions
};

struct TransportMessage {
  TransportMessageKind kind = TransportMessageKind::ignored;
  std::string name;       // method, methodError: the transport's name, made safe
  std::int64_t port = 0;  // method
  std::string text;       // versionError, envError, methodError: the message, made safe
};

// The transport's own text as it may appear in an error: control characters
// and invalid UTF-8 dropped, at most 200 bytes, cut between characters.
std::string safeTransportText(std::string_view text);

// One line, without its line feed. Fails for a VERSION other than 1, for a
// method offered over anything but socks5 on 127.0.0.1, and for a malformed
// CMETHOD or CMETHOD-ERROR.
Result<TransportMessage> parseTransportLine(std::string_view line);

// The lines of a transport's start, in order, until the SOCKS5 port of the
// one transport asked for is known or the start has failed.
class TransportStartup {
 public:
  TransportStartup(std::string transport, bool proxyGiven)
      : transport_(std::move(transport)), proxyGiven_(proxyGiven) {}

  // nullopt while more lines are needed; then the port, or why there is none.
  // Errors: "the transport speaks version N ...", "the transport refused its
  // environment: <message>", "the transport could not set up <name>:
  // <message>", "the transport could not use the proxy" (its message may
  // repeat the proxy's credentials), "the transport did not take up the
  // proxy", "the transport offered no <name> method", and the parser's.
  std::optional<Result<std::int64_t>> feed(std::string_view line);

 private:
  const std::string transport_;
  const bool proxyGiven_;
  bool versionAgreed_ = false;
  bool proxyTakenUp_ = false;
  std::optional<std::int64_t> port_;
};

}  // namespace velmora::distributor
