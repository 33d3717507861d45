#include "tor/network_settings.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

namespace velmora {
namespace {

// Bounds. Distributors hand out one to three bridges and Tor Browser's own
// list has about fifteen; the longest lines in use (snowflake's, with its STUN
// servers) are about 600 characters. Together the bridge lines must leave
// room in a Windows command line, which holds 32767 characters.
constexpr std::size_t kMaxBridges = 64;
constexpr std::size_t kMaxBridgeLine = 2048;
constexpr std::size_t kMaxBridgeTotal = 24576;
// Three characters per byte of two percent-escaped 255-byte credentials, and the rest.
constexpr std::size_t kMaxProxy = 2048;
constexpr std::size_t kMaxCredential = 255;  // Tor's and RFC 1929's bound
// More ports than any firewall that lets only some out is worth describing.
constexpr std::size_t kMaxPorts = 64;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isPrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}
bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
  return std::equal(text.begin(), text.end(), lower.begin(), lower.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b;
  });
}

// A decimal number from `min` to `max` without a sign or leading zeros.
std::optional<std::int64_t> decimal(std::string_view text, std::int64_t min, std::int64_t max) {
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), isDigit)) return std::nullopt;
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < min || value > max) return std::nullopt;
  return value;
}

bool isIpv4(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    if ((part < 3) == (dot == std::string_view::npos)) return false;
    const std::string_view octet = text.substr(0, dot);
    if (octet.size() > 3 || !decimal(octet, 0, 255)) return false;
    text = part < 3 ? text.substr(dot + 1) : std::string_view();
  }
  return true;
}

// Up to eight groups of one to four hex digits, at most one "::" for the
// groups left out, and an IPv4 address for the last two; no zone.
bool isIpv6(std::string_view text) {
  int groups = 0;
  bool compressed = false;
  std::size_t pos = 0;
  if (text.starts_with("::")) {
    compressed = true;
    pos = 2;
    if (pos == text.size()) return true;
  }
  for (;;) {
    const std::size_t colon = text.find(':', pos);
    const std::string_view group =
        text.substr(pos, colon == std::string_view::npos ? colon : colon - pos);
    if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
      if (!isIpv4(group)) return false;
      groups += 2;
      break;
    }
    if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), isHexDigit)) {
      return false;
    }
    ++groups;
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
    if (pos < text.size() && text[pos] == ':') {
      if (compressed) return false;
      compressed = true;
      if (++pos == text.size()) break;
    } else if (pos == text.size()) {
      return false;
    }
  }
  return compressed ? groups < 8 : groups == 8;
}

enum class AddressProblem { none, address, port };

// "IPv4:port" or "[IPv6]:port".
AddressProblem checkAddress(std::string_view text) {
  std::string_view port;
  if (text.starts_with('[')) {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos || !isIpv6(text.substr(1, close - 1))) {
      return AddressProblem::address;
    }
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || !isIpv4(text.substr(0, colon))) {
      return AddressProblem::address;
    }
    port = text.substr(colon + 1);
  }
  return decimal(port, 1, 65535) ? AddressProblem::none : AddressProblem::port;
}

const char* addressProblemText(AddressProblem problem) {
  return problem == AddressProblem::address ? "the address must be IPv4:port or [IPv6]:port"
                                            : "the port must be a number from 1 to 65535";
}

std::vector<std::string_view> itemsOf(std::string_view line) {
  std::vector<std::string_view> items;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t start = line.find_first_not_of(' ', pos);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find(' ', start), line.size());
    items.push_back(line.substr(start, end - start));
    pos = end;
  }
  return items;
}

bool isTransportName(std::string_view item) {
  return std::any_of(std::begin(kTransportPrograms), std::end(kTransportPrograms),
                     [&](const TransportProgram& t) { return t.transport == item; });
}

// pt-spec's arguments: a key of letters, digits, '_' and '-', then '=' and any value.
bool isKeyValue(std::string_view item) {
  const std::size_t equals = item.find('=');
  if (equals == 0 || equals == std::string_view::npos) return false;
  return std::all_of(item.begin(), item.begin() + static_cast<std::ptrdiff_t>(equals), [](char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
  });
}

// [transport] address [fingerprint] [key=value ...], with "Bridge" before it as torrc has it.
Result<Bridge> checkBridge(std::string_view line) {
  if (line.size() > kMaxBridgeLine) {
    return fail("a bridge line must not be longer than " + std::to_string(kMaxBridgeLine) +
                " characters");
  }
  if (!isPrintableAscii(line)) return fail("only printable ASCII characters are allowed");
  std::vector<std::string_view> items = itemsOf(line);
  if (!items.empty() && equalsIgnoringCase(items.front(), "bridge")) items.erase(items.begin());
  if (items.empty()) return fail("the line is empty");

  Bridge bridge;
  std::size_t next = 0;
  const std::string_view first = items[0];
  if (!first.starts_with('[') && first.find(':') == std::string_view::npos &&
      !isDigit(first.front())) {
    if (!isTransportName(first)) {
      return fail("unknown transport (the bundle has obfs4, meek_lite, webtunnel and snowflake)");
    }
    bridge.transport = first;
    ++next;
  }
  if (next == items.size()) return fail("the address is missing");
  if (auto problem = checkAddress(items[next]); problem != AddressProblem::none) {
    return fail(addressProblemText(problem));
  }
  ++next;
  if (next < items.size() && items[next].find('=') == std::string_view::npos) {
    const std::string_view fingerprint = items[next];
    if (fingerprint.size() != 40 ||
        !std::all_of(fingerprint.begin(), fingerprint.end(), isHexDigit)) {
      return fail("the fingerprint must be 40 hex digits");
    }
    ++next;
  }
  if (next < items.size() && bridge.transport.empty()) {
    return fail("a bridge without a transport takes no key=value items");
  }
  for (; next < items.size(); ++next) {
    if (!isKeyValue(items[next])) {
      return fail("after the address and fingerprint only key=value items are allowed");
    }
  }
  for (std::string_view item : items) {
    if (!bridge.line.empty()) bridge.line += ' ';
    bridge.line += item;
  }
  return bridge;
}

Result<std::vector<Bridge>> checkBridges(const std::vector<std::string>& lines) {
  if (lines.size() > kMaxBridges) {
    return fail("bridges: at most " + std::to_string(kMaxBridges) + " bridges are allowed");
  }
  std::size_t total = 0;
  for (const std::string& line : lines) total += line.size();
  if (total > kMaxBridgeTotal) {
    return fail("bridges: the lines together must not be longer than " +
                std::to_string(kMaxBridgeTotal) + " characters");
  }
  std::vector<Bridge> bridges;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto bridge = checkBridge(lines[i]);
    if (!bridge) return fail("bridge " + std::to_string(i + 1) + ": " + bridge.error().message());
    bridges.push_back(std::move(*bridge));
  }
  return bridges;
}

Result<std::string> percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
      return fail("a percent sign must be followed by two hex digits");
    }
    unsigned value = 0;
    std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

bool hasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// "user:password" as a URL writes it, into proxy's credentials.
Result<void> checkCredentials(std::string_view userInfo, Proxy& proxy) {
  if (proxy.kind == ProxyKind::socks4) return fail("socks4 takes no user name or password");
  if (userInfo.find('@') != std::string_view::npos) {
    return fail("write @ in the user name or password as %40");
  }
  const std::size_t colon = userInfo.find(':');
  if (colon == std::string_view::npos) {
    return fail("give both a user name and a password (user:password@)");
  }
  auto username = percentDecoded(userInfo.substr(0, colon));
  if (!username) return std::unexpected(username.error());
  auto password = percentDecoded(userInfo.substr(colon + 1));
  if (!password) return std::unexpected(password.error());
  const std::string bound = "1 to " + std::to_string(kMaxCredential) + " bytes long";
  if (username->empty() || username->size() > kMaxCredential) {
    return fail("the user name must be " + bound);
  }
  if (password->empty() || password->size() > kMaxCredential) {
    return fail("the password must be " + bound);
  }
  if (hasControlCharacter(*username) || hasControlCharacter(*password)) {
    return fail("the user name and the password must not contain control characters");
  }
  // HTTP Basic authentication cannot tell such a name from its password.
  if (proxy.kind == ProxyKind::https && username->find(':') != std::string::npos) {
    return fail("the user name of an https proxy must not contain a colon");
  }
  proxy.username = std::move(*username);
  proxy.password = std::move(*password);
  return {};
}

// scheme://[user:password@]host:port[/]
Result<Proxy> checkProxyText(std::string_view text) {
  if (text.size() > kMaxProxy) {
    return fail("must not be longer than " + std::to_string(kMaxProxy) + " characters");
  }
  if (!isPrintableAscii(text) || text.find(' ') != std::string_view::npos) {
    return fail("only printable ASCII characters without spaces are allowed");
  }
  constexpr std::pair<std::string_view, ProxyKind> kSchemes[] = {{"socks4://", ProxyKind::socks4},
                                                                 {"socks5://", ProxyKind::socks5},
                                                                 {"https://", ProxyKind::https}};
  Proxy proxy;
  std::string_view rest;
  for (const auto& [scheme, kind] : kSchemes) {
    if (text.size() >= scheme.size() && equalsIgnoringCase(text.substr(0, scheme.size()), scheme)) {
      proxy.kind = kind;
      rest = text.substr(scheme.size());
      break;
    }
  }
  if (rest.data() == nullptr) return fail("must start with socks4://, socks5:// or https://");
  if (rest.ends_with('/')) rest.remove_suffix(1);
  const std::size_t at = rest.rfind('@');
  if (at != std::string_view::npos) {
    if (auto ok = checkCredentials(rest.substr(0, at), proxy); !ok)
      return std::unexpected(ok.error());
    rest = rest.substr(at + 1);
  }
  if (rest.find_first_of("/?#") != std::string_view::npos)
    return fail("nothing may follow host:port");
  if (auto problem = checkAddress(rest); problem != AddressProblem::none) {
    return fail(addressProblemText(problem));
  }
  proxy.address = rest;
  return proxy;
}

Result<std::vector<std::int64_t>> checkPorts(const std::vector<std::string>& literals) {
  if (literals.size() > kMaxPorts) {
    return fail("reachablePorts: at most " + std::to_string(kMaxPorts) + " ports are allowed");
  }
  std::vector<std::int64_t> ports;
  for (std::size_t i = 0; i < literals.size(); ++i) {
    const std::string where = "reachablePorts " + std::to_string(i + 1) + ": ";
    const auto port = decimal(literals[i], 1, 65535);
    if (!port) return fail(where + "a port must be a whole number from 1 to 65535");
    if (std::find(ports.begin(), ports.end(), *port) != ports.end()) {
      return fail(where + "port " + std::to_string(*port) + " is listed twice");
    }
    ports.push_back(*port);
  }
  return ports;
}

// Tor hands a transport program the proxy as a URL with the credentials
// unescaped (TOR_PT_PROXY), and the programs parse it as a URL: only
// characters that a URL's user information may hold as they are get through.
bool passesUnescapedInAUrl(std::string_view credential) {
  return std::all_of(credential.begin(), credential.end(), [](char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
  });
}

bool anyTransport(const std::vector<Bridge>& bridges) {
  return std::any_of(bridges.begin(), bridges.end(),
                     [](const Bridge& b) { return !b.transport.empty(); });
}

}  // namespace

Result<NetworkSettings> checkNetworkSettings(const NetworkRequest& request) {
  NetworkSettings settings;
  if (request.bridges) {
    if (!*request.bridges) return std::unexpected(request.bridges->error());
    auto bridges = checkBridges(**request.bridges);
    if (!bridges) return std::unexpected(bridges.error());
    settings.bridges = std::move(*bridges);
  }
  if (request.proxy) {
    if (!*request.proxy) return std::unexpected(request.proxy->error());
    if (!(*request.proxy)->empty()) {
      auto proxy = checkProxyText(**request.proxy);
      if (!proxy) return fail("proxy: " + proxy.error().message());
      settings.proxy = std::move(*proxy);
    }
  }
  if (settings.proxy && settings.proxy->hasCredentials() && anyTransport(settings.bridges) &&
      !(passesUnescapedInAUrl(settings.proxy->username) &&
        passesUnescapedInAUrl(settings.proxy->password))) {
    return fail(
        "proxy: with bridges of a transport, the user name and the password may hold only "
        "letters, digits and -._~!$&'()*+,;=");
  }
  if (request.reachablePorts) {
    if (!*request.reachablePorts) return std::unexpected(request.reachablePorts->error());
    auto ports = checkPorts(**request.reachablePorts);
    if (!ports) return std::unexpected(ports.error());
    settings.reachablePorts = std::move(*ports);
  }
  return settings;
}

std::string describeNetworkSettings(const NetworkSettings& settings) {
  std::vector<std::string> parts;
  if (!settings.bridges.empty()) {
    std::vector<std::string_view> kinds;
    for (const Bridge& bridge : settings.bridges) {
      const std::string_view kind = bridge.transport.empty() ? std::string_view("direct")
                                                             : std::string_view(bridge.transport);
      if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
    }
    std::string text = std::to_string(settings.bridges.size()) +
                       (settings.bridges.size() == 1 ? " bridge (" : " bridges (");
    for (std::size_t i = 0; i < kinds.size(); ++i) text += (i ? ", " : "") + std::string(kinds[i]);
    parts.push_back(text + ")");
  }
  if (settings.proxy) {
    constexpr const char* kKinds[] = {"socks4", "socks5", "https"};
    parts.push_back(std::string("proxy ") + kKinds[static_cast<int>(settings.proxy->kind)] +
                    (settings.proxy->hasCredentials() ? " with credentials" : ""));
  }
  if (!settings.reachablePorts.empty()) {
    std::string text = "reachable ports";
    for (std::size_t i = 0; i < settings.reachablePorts.size(); ++i) {
      text += (i ? "," : " ") + std::to_string(settings.reachablePorts[i]);
    }
    parts.push_back(text);
  }
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

}  // namespace velmora
