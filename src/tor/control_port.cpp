#include "tor/control_port.h"

#include <array>
#include <chrono>
#include <functional>

#include "base/buffered_reader.h"
#include "base/text.h"
#include "channel/utf8.h"
#include "platform/file.h"
#include "platform/network.h"

namespace velmora {
namespace {

// Tor's cookie is 32 bytes; anything much larger is not one.
constexpr std::size_t kMaxCookieBytes = 4096;

std::string lowercaseHex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<std::size_t>(static_cast<unsigned char>(c));
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0xF]);
  }
  return out;
}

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
  auto cookie = platform::readSmallFile(cookiePath, kMaxCookieBytes, platform::FinalLink::refuse);
  if (!cookie) return std::unexpected(cookie.error());
  auto connection = platform::TcpConnection::dialLoopback(controlPort, connectLimit);
  if (!connection) return std::unexpected(connection.error());
  (*connection)->setDeadline(exchangeEnd());
  BufferedReader reader(**connection, 4096);

  const std::array<std::string, 2> commands = {"AUTHENTICATE " + lowercaseHex(*cookie),
                                               "SIGNAL " + signal};
  for (const std::string& command : commands) {
    if (auto written = (*connection)->writeAll(command + "\r\n"); !written) return written;
    std::string line;
    auto end = reader.readLine('\n', line, kMaxControlReplyLine);
    if (!end) return std::unexpected(end.error());
    if (*end == BufferedReader::LineEnd::endOfStream) return fail("EOF");
    if (*end == BufferedReader::LineEnd::tooLong) {
      return fail("tor control: reply longer than " + std::to_string(kMaxControlReplyLine) +
                  " bytes");
    }
    if (!line.starts_with("250")) return fail("tor control: " + trimUnicodeSpace(line));
  }
  return {};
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
