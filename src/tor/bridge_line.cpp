#include "tor/bridge_line.h"

#include <algorithm>
#include <cstddef>
#include <span>

#include "base/text.h"
#include "tor/addresses.h"

namespace velmora {
namespace {

// Bounds. Distributors hand out one to three bridges and Tor Browser's own
// list has about fifteen; the longest lines in use (snowflake's, with its STUN
// servers) are about 600 characters.
constexpr std::size_t kMaxBridges = 64;
constexpr std::size_t kMaxBridgeLine = 2048;
constexpr std::size_t kMaxBridgeTotal = 24576;
// Tor hands a transport a bridge's key=value items as the user name and
// password of a SOCKS5 request, 255 bytes each, and refuses a line whose
// items do not fit.
constexpr std::size_t kMaxTransportArguments = 2 * 255;

bool isPrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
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

// A transport's arguments: a key of letters, digits, '_' and '-', then '=' and any value.
bool isKeyValue(std::string_view item) {
  const std::size_t equals = item.find('=');
  if (equals == 0 || equals == std::string_view::npos) return false;
  return std::all_of(item.begin(), item.begin() + static_cast<std::ptrdiff_t>(equals), [](char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           c == '-';
  });
}

// The length of the items as Tor passes them to the transport: joined by
// ';', with every ';' and '\' escaped by a '\'.
std::size_t transportArgumentsLength(std::span<const std::string_view> items) {
  std::size_t length = items.size() - 1;
  for (std::string_view item : items) {
    const auto escaped =
        std::count_if(item.begin(), item.end(), [](char c) { return c == ';' || c == '\\'; });
    length += item.size() + static_cast<std::size_t>(escaped);
  }
  return length;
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
    if (!findTransport(first)) {
      return fail("unknown transport (the bundle has obfs4, meek_lite, webtunnel and snowflake)");
    }
    bridge.transport = first;
    ++next;
  }
  if (next == items.size()) return fail("the address is missing");
  if (auto problem = checkAddress(items[next]); problem != AddressProblem::none) {
    return fail(addressProblemText(problem));
  }
  bridge.address = items[next];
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
  const std::span<const std::string_view> arguments(
      items.begin() + static_cast<std::ptrdiff_t>(next), items.end());
  if (!std::all_of(arguments.begin(), arguments.end(), isKeyValue)) {
    return fail("after the address and fingerprint only key=value items are allowed");
  }
  if (!arguments.empty() && transportArgumentsLength(arguments) > kMaxTransportArguments) {
    return fail("the key=value items must not take more than " +
                std::to_string(kMaxTransportArguments) +
                " bytes as Tor passes them to the transport (joined by \";\", with \";\" and "
                "\"\\\" escaped)");
  }
  for (std::string_view item : items) {
    if (!bridge.line.empty()) bridge.line += ' ';
    bridge.line += item;
  }
  return bridge;
}

}  // namespace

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

const TransportProgram* findTransport(std::string_view transport) {
  const auto entry = std::find_if(std::begin(kTransportPrograms), std::end(kTransportPrograms),
                                  [&](const TransportProgram& t) { return t.transport == transport; });
  return entry == std::end(kTransportPrograms) ? nullptr : entry;
}

}  // namespace velmora
