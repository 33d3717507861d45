#include "tor/control_port.h"

#include <chrono>
#include <functional>

#include "channel/utf8.h"
#include "tor/control_connection.h"

namespace velmora {
namespace {

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

// The length of the valid UTF-8 sequence that ends at text's end, 0 if none.
std::size_t lastSequenceLength(std::string_view text) {
  for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    const Utf8Sequence seq = decodeUtf8(text.substr(text.size() - length));
    if (seq.valid && seq.length == length) return length;
  }
  return 0;
}

}  // namespace

std::string trimUnicodeSpace(std::string_view text) {
  while (!text.empty()) {
    const Utf8Sequence seq = decodeUtf8(text);
    if (!seq.valid || !isUnicodeSpace(seq.codePoint)) break;
    text.remove_prefix(seq.length);
  }
  while (!text.empty()) {
    const std::size_t length = lastSequenceLength(text);
    if (length == 0 || !isUnicodeSpace(decodeUtf8(text.substr(text.size() - length)).codePoint)) {
      break;
    }
    text.remove_suffix(length);
  }
  return std::string(text);
}

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// AUTHENTICATE with the cookie, then SIGNAL `signal`; each reply must begin
// with "250". The exchange after connecting ends at exchangeEnd().
Result<void> signalTor(std::int64_t controlPort, const std::string& cookiePath,
                       const std::string& signal, std::chrono::milliseconds connectLimit,
                       const std::function<SteadyTime()>& exchangeEnd) {
  auto connection = ControlConnection::open(controlPort, cookiePath, connectLimit, exchangeEnd);
  if (!connection) return std::unexpected(connection.error());
  return connection->command("SIGNAL " + signal);
}

}  // namespace

Result<void> requestNewCircuits(std::int64_t controlPort, const std::string& cookiePath,
                                NewCircuitsLimits limits) {
  return signalTor(controlPort, cookiePath, "NEWNYM", limits.connect,
                   [limits] { return std::chrono::steady_clock::now() + limits.exchange; });
}

Result<void> requestShutdown(std::int64_t controlPort, const std::string& cookiePath,
                             std::chrono::milliseconds limit) {
  const SteadyTime end = std::chrono::steady_clock::now() + limit;
  return signalTor(controlPort, cookiePath, "SHUTDOWN", limit, [end] { return end; });
}

}  // namespace velmora
