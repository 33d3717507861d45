#include "distributor/socks5_client.h"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "base/text.h"
#include "platform/secrets.h"

namespace velmora::distributor {
namespace {

constexpr char kVersion = 0x05;
constexpr char kUserPasswordMethod = 0x02;
constexpr char kUserPasswordVersion = 0x01;
constexpr char kConnect = 0x01;
constexpr char kIpv4 = 0x01;
constexpr char kDomain = 0x03;
constexpr char kIpv6 = 0x04;
constexpr std::size_t kFieldLimit = 255;

std::unexpected<Error> malformedReply() {
  return fail("the transport's SOCKS5 reply is malformed");
}

// Exactly out.size() bytes; the end of the stream before them is an error.
Result<void> readExactly(ByteSource& in, std::span<char> out) {
  while (!out.empty()) {
    auto got = in.read(out);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return fail("the transport closed the SOCKS5 connection");
    out = out.subspan(*got);
  }
  return {};
}

// The four bytes of a dotted-quad IPv4 literal; nullopt for anything else,
// which is then sent as a domain name.
std::optional<std::array<char, 4>> ipv4Literal(std::string_view host) {
  std::array<char, 4> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::size_t end = host.find('.');
    const std::string_view part = host.substr(0, end);
    if ((end == std::string_view::npos) != (i == bytes.size() - 1)) return std::nullopt;
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) {
      return std::nullopt;
    }
    int value = 0;
    for (char c : part) {
      if (!isDigit(c)) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return std::nullopt;
    bytes[i] = static_cast<char>(value);
    host.remove_prefix(end == std::string_view::npos ? host.size() : end + 1);
  }
  return bytes;
}

// RFC 1928's meanings of the reply codes.
std::string replyMeaning(unsigned char code) {
  switch (code) {
    case 0x01: return "general SOCKS server failure";
    case 0x02: return "connection not allowed by ruleset";
    case 0x03: return "network unreachable";
    case 0x04: return "host unreachable";
    case 0x05: return "connection refused";
    case 0x06: return "TTL expired";
    case 0x07: return "command not supported";
    case 0x08: return "address type not supported";
    default: return "reply code " + std::to_string(code);
  }
}

Result<void> chooseMethod(ByteSource& in, ByteSink& out) {
  if (auto sent = out.writeAll(std::string{kVersion, 1, kUserPasswordMethod}); !sent) return sent;
  std::array<char, 2> reply{};
  if (auto got = readExactly(in, reply); !got) return got;
  if (reply[0] != kVersion) return malformedReply();
  if (reply[1] != kUserPasswordMethod) {
    return fail("the transport accepts no SOCKS5 method that carries its arguments");
  }
  return {};
}

Result<void> authenticate(ByteSource& in, ByteSink& out, const SocksCredentials& credentials) {
  if (credentials.user.empty() || credentials.user.size() > kFieldLimit ||
      credentials.password.empty() || credentials.password.size() > kFieldLimit) {
    return fail("the transport's arguments do not fit SOCKS5's user name and password");
  }
  std::string request{kUserPasswordVersion};
  request += static_cast<char>(credentials.user.size());
  request += credentials.user;
  request += static_cast<char>(credentials.password.size());
  request += credentials.password;
  auto sent = out.writeAll(request);
  platform::wipe(request);
  if (!sent) return sent;
  std::array<char, 2> reply{};
  if (auto got = readExactly(in, reply); !got) return got;
  if (reply[0] != kUserPasswordVersion) return malformedReply();
  if (reply[1] != 0) return fail("the transport refused its arguments");
  return {};
}

Result<void> connect(ByteSource& in, ByteSink& out, std::string_view host, std::uint16_t port) {
  std::string request{kVersion, kConnect, 0};
  if (const auto address = ipv4Literal(host)) {
    request += kIpv4;
    request.append(address->data(), address->size());
  } else {
    if (host.empty() || host.size() > kFieldLimit) {
      return fail("the host name does not fit SOCKS5's 1 to 255 bytes");
    }
    request += kDomain;
    request += static_cast<char>(host.size());
    request += host;
  }
  request += static_cast<char>(port >> 8);
  request += static_cast<char>(port & 0xff);
  if (auto sent = out.writeAll(request); !sent) return sent;

  std::array<char, 4> reply{};
  if (auto got = readExactly(in, reply); !got) return got;
  if (reply[0] != kVersion) return malformedReply();
  if (reply[1] != 0) {
    return fail("the transport could not connect: " +
                replyMeaning(static_cast<unsigned char>(reply[1])));
  }
  // The address it connected from, of no use here but read so nothing of it
  // is left before the tunnel's first byte.
  std::size_t rest = 2;
  switch (reply[3]) {
    case kIpv4: rest += 4; break;
    case kIpv6: rest += 16; break;
    case kDomain: {
      std::array<char, 1> length{};
      if (auto got = readExactly(in, length); !got) return got;
      rest += static_cast<unsigned char>(length[0]);
      break;
    }
    default: return malformedReply();
  }
  std::array<char, 2 + kFieldLimit> bound{};
  return readExactly(in, std::span(bound).first(rest));
}

}  // namespace

Result<void> socks5Connect(ByteSource& in, ByteSink& out, const SocksCredentials& credentials,
                           std::string_view host, std::uint16_t port) {
  if (auto chosen = chooseMethod(in, out); !chosen) return chosen;
  if (auto accepted = authenticate(in, out, credentials); !accepted) return accepted;
  return connect(in, out, host, port);
}

}  // namespace velmora::distributor
