#include "distributor/transport_arguments.h"

#include <cstddef>

namespace velmora::distributor {
namespace {

constexpr std::size_t kSocksFieldLimit = 255;

void appendEscaped(std::string& out, const std::string& text) {
  for (char c : text) {
    if (c == '\\' || c == '=' || c == ';') out += '\\';
    out += c;
  }
}

}  // namespace

std::string encodeTransportArguments(const TransportArguments& arguments) {
  std::string out;
  for (const auto& [key, value] : arguments) {
    if (!out.empty()) out += ';';
    appendEscaped(out, key);
    out += '=';
    appendEscaped(out, value);
  }
  return out;
}

Result<SocksCredentials> socksCredentialsFor(const TransportArguments& arguments) {
  std::string encoded = encodeTransportArguments(arguments);
  if (encoded.empty()) return std::unexpected(Error("the transport has no arguments"));
  if (encoded.size() > 2 * kSocksFieldLimit) {
    return std::unexpected(Error("the transport's arguments are longer than SOCKS5 can carry"));
  }
  if (encoded.size() <= kSocksFieldLimit) return SocksCredentials{std::move(encoded), std::string(1, '\0')};
  return SocksCredentials{encoded.substr(0, kSocksFieldLimit), encoded.substr(kSocksFieldLimit)};
}

}  // namespace velmora::distributor
