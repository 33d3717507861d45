#include "socks_fetch.h"

#include <array>
#include <chrono>

#include "base/buffered_reader.h"
#include "platform/network.h"

namespace velmora::testing {
namespace {

constexpr auto kLimit = std::chrono::seconds(60);

Result<std::string> readExactly(BufferedReader& in, std::size_t size) {
  std::string bytes(size, '\0');
  auto n = in.readExactly(bytes);
  if (!n) return std::unexpected(n.error());
  if (*n != size) return fail("the proxy closed the connection");
  return bytes;
}

// The proxy's reply to CONNECT: version, status, reserved, then the bound address.
Result<void> readConnectReply(BufferedReader& in) {
  auto head = readExactly(in, 4);
  if (!head) return std::unexpected(head.error());
  if ((*head)[0] != 5) return fail("not a SOCKS5 reply");
  if ((*head)[1] != 0)
    return fail("SOCKS5 CONNECT refused with code " + std::to_string((*head)[1]));
  std::size_t rest = 0;
  switch ((*head)[3]) {
    case 1: rest = 4 + 2; break;
    case 4: rest = 16 + 2; break;
    case 3: {
      auto length = readExactly(in, 1);
      if (!length) return std::unexpected(length.error());
      rest = static_cast<unsigned char>((*length)[0]) + std::size_t{2};
      break;
    }
    default: return fail("unknown SOCKS5 address type");
  }
  auto address = readExactly(in, rest);
  if (!address) return std::unexpected(address.error());
  return {};
}

}  // namespace

Result<std::string> fetchThroughSocks(std::int64_t socksPort, const std::string& host,
                                      std::int64_t port, const std::string& path) {
  auto connection = platform::TcpConnection::dialLoopback(socksPort, kLimit);
  if (!connection) return std::unexpected(connection.error());
  platform::TcpConnection& proxy = **connection;
  proxy.setDeadline(std::chrono::steady_clock::now() + kLimit);
  BufferedReader in(proxy, 4096);

  // Version 5, one method: no authentication.
  if (auto ok = proxy.writeAll(std::string("\x05\x01\x00", 3)); !ok)
    return std::unexpected(ok.error());
  auto method = readExactly(in, 2);
  if (!method) return std::unexpected(method.error());
  if (*method != std::string("\x05\x00", 2)) return fail("the proxy wants authentication");

  // CONNECT to a domain name, as socks5h:// does.
  std::string connect("\x05\x01\x00\x03", 4);
  connect.push_back(static_cast<char>(host.size()));
  connect += host;
  connect.push_back(static_cast<char>((port >> 8) & 0xFF));
  connect.push_back(static_cast<char>(port & 0xFF));
  if (auto ok = proxy.writeAll(connect); !ok) return std::unexpected(ok.error());
  if (auto ok = readConnectReply(in); !ok) return std::unexpected(ok.error());

  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + host + ":" +
                              std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  if (auto ok = proxy.writeAll(request); !ok) return std::unexpected(ok.error());
  std::string response;
  std::array<char, 4096> buffer;
  // Until the server closes: a short read means the stream ended.
  for (;;) {
    auto n = in.readExactly(buffer);
    if (!n) return std::unexpected(n.error());
    response.append(buffer.data(), *n);
    if (*n < buffer.size()) break;
  }
  const auto headerEnd = response.find("\r\n\r\n");
  if (headerEnd == std::string::npos) return fail("no HTTP header in: " + response);
  if (!response.starts_with("HTTP/1.0 200") && !response.starts_with("HTTP/1.1 200")) {
    return fail("HTTP answer: " + response.substr(0, response.find("\r\n")));
  }
  return response.substr(headerEnd + 4);
}

}  // namespace velmora::testing
