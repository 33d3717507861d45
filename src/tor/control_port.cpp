#include "tor/control_port.h"

#include <array>
#include <chrono>

#include "base/buffered_reader.h"
#include "base/text.h"
#include "channel/utf8.h"
#include "platform/file.h"
#include "platform/network.h"

namespace velmora {
namespace {

constexpr auto kConnectLimit = std::chrono::seconds(5);
constexpr auto kExchangeLimit = std::chrono::seconds(10);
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

Result<void> requestNewCircuits(std::int64_t controlPort, const std::string& cookiePath) {
  auto cookie = platform::readSmallFile(cookiePath, kMaxCookieBytes, platform::FinalLink::refuse);
  if (!cookie) return std::unexpected(cookie.error());
  auto connection = platform::TcpConnection::dialLoopback(controlPort, kConnectLimit);
  if (!connection) return std::unexpected(connection.error());
  (*connection)->setDeadline(std::chrono::steady_clock::now() + kExchangeLimit);
  BufferedReader reader(**connection, 4096);

  const std::array<std::string, 2> commands = {"AUTHENTICATE " + lowercaseHex(*cookie),
                                               "SIGNAL NEWNYM"};
  for (const std::string& command : commands) {
    if (auto written = (*connection)->writeAll(command + "\r\n"); !written) return written;
    std::string line;
    auto complete = reader.readUntil('\n', line);
    if (!complete) return std::unexpected(complete.error());
    if (!*complete) return fail("EOF");
    if (!line.starts_with("250")) return fail("tor control: " + trimUnicodeSpace(line));
  }
  return {};
}

}  // namespace velmora
