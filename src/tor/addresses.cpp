/*
 * Checks by hand, without looking up a name, that a text is an IP literal with a port, and tells
 * which half is wrong. checkAddress splits the text, hands the address to isIpv4 or isIpv6, then
 * reads the port with decimalNumber, which also reads the IPv4 octets. isIpv6 turns to isIpv4 for
 * a dotted tail. No state is kept between calls.
 */
#include "tor/addresses.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"

namespace velmora {
namespace {

bool isIpv4(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    // The first three octets must end at a dot and the fourth must not: 1.2.3 fails at part 2,
    // 1.2.3.4.5 at part 3.
    if ((part < 3) == (dot == std::string_view::npos)) return false;
    const std::string_view octet = text.substr(0, dot);
    if (octet.size() > 3 || !decimalNumber(octet, 0, 255)) return false;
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
      // A closing "::" ends the text here, as in 1::, while a single trailing colon is refused
      // below.
      if (++pos == text.size()) break;
    } else if (pos == text.size()) {
      return false;
    }
  }
  // The "::" must stand for at least one group: 1:2:3:4:5:6:7:: passes with 7, eight written
  // groups and a "::" do not.
  return compressed ? groups < 8 : groups == 8;
}

}  // namespace

std::optional<std::int64_t> decimalNumber(std::string_view text, std::int64_t min,
                                          std::int64_t max) {
  // Five digits are enough for 65535 and cannot overflow the value, so from_chars below cannot
  // fail. 0 passes; 00 and 08 do not.
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), isDigit)) return std::nullopt;
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < min || value > max) return std::nullopt;
  return value;
}

AddressProblem checkAddress(std::string_view text) {
  std::string_view port;
  if (text.starts_with('[')) {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos || !isIpv6(text.substr(1, close - 1))) {
      return AddressProblem::address;
    }
    port = text.substr(close + 2);
  } else {
    // An IPv6 address without brackets, such as ::1:80, leaves ::1 for isIpv4 and is refused as an
    // address problem.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || !isIpv4(text.substr(0, colon))) {
      return AddressProblem::address;
    }
    port = text.substr(colon + 1);
  }
  return decimalNumber(port, 1, 65535) ? AddressProblem::none : AddressProblem::port;
}

const char* addressProblemText(AddressProblem problem) {
  return problem == AddressProblem::address ? "the address must be IPv4:port or [IPv6]:port"
                                            : "the port must be a number from 1 to 65535";
}

}  // namespace velmora
