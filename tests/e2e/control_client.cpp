#include "control_client.h"

#include <chrono>

#include "base/buffered_reader.h"
#include "platform/file.h"
#include "platform/network.h"

namespace velmora::testing {
namespace {

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

// One reply: lines up to the final "NNN " line, data blocks of "NNN+" lines included.
Result<std::vector<std::string>> readReply(BufferedReader& reader) {
  std::vector<std::string> lines;
  bool inData = false;
  for (;;) {
    std::string line;
    auto complete = reader.readUntil('\n', line);
    if (!complete) return std::unexpected(complete.error());
    if (!*complete) return fail("EOF");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
    if (inData) {
      inData = line != ".";
    } else if (line.size() >= 4 && line[3] == '+') {
      inData = true;
    } else if (line.size() >= 4 && line[3] == ' ') {
      if (!line.starts_with("250")) return fail("tor control: " + line);
      return lines;
    }
  }
}

}  // namespace

Result<std::vector<std::string>> askTor(std::int64_t controlPort, const std::string& cookiePath,
                                        const std::string& command) {
  auto cookie = platform::readSmallFile(cookiePath, 4096, platform::FinalLink::refuse);
  if (!cookie) return std::unexpected(cookie.error());
  auto connection = platform::TcpConnection::dialLoopback(controlPort, std::chrono::seconds(5));
  if (!connection) return std::unexpected(connection.error());
  (*connection)->setDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  BufferedReader reader(**connection, 4096);
  for (const std::string& line : {"AUTHENTICATE " + hex(*cookie), command}) {
    if (auto written = (*connection)->writeAll(line + "\r\n"); !written) {
      return std::unexpected(written.error());
    }
    auto reply = readReply(reader);
    if (!reply || line == command) return reply;
  }
  return fail("unreachable");
}

std::int64_t lastControlPort(const std::vector<std::string>& log) {
  std::int64_t port = 0;
  for (const std::string& line : log) {
    const auto at = line.find(" control ");
    if (line.starts_with("tor pid ") && at != std::string::npos) {
      port = std::stoll(line.substr(at + 9));
    }
  }
  return port;
}

}  // namespace velmora::testing
