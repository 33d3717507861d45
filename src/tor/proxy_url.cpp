#include "tor/proxy_url.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <vector>

#include "base/text.h"
#include "tor/addresses.h"

namespace velmora {
namespace {

// Three characters per byte of two percent-escaped 255-byte credentials, and the rest.
constexpr std::size_t kMaxProxy = 2048;
constexpr std::size_t kMaxCredential = 255;  // Tor's and RFC 1929's bound

bool hasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// "socks4://, socks5://, http:// or https://"
std::string everyScheme() {
  std::vector<std::string_view> schemes;
  for (const ProxyKindFacts& facts : kProxyKinds) {
    for (std::string_view scheme : facts.schemes) {
      if (!scheme.empty()) schemes.push_back(scheme);
    }
  }
  std::string text;
  for (std::size_t i = 0; i < schemes.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == schemes.size() ? " or " : ", ") + std::string(schemes[i]);
  }
  return text;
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

// "user:password" as a URL writes it, into proxy's credentials.
Result<void> checkCredentials(std::string_view userInfo, Proxy& proxy) {
  const ProxyKindFacts& kind = factsOf(proxy.kind);
  if (!kind.takesCredentials) {
    return fail(std::string(kind.name) + " takes no user name or password");
  }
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
  if (proxy.kind == ProxyKind::http && username->find(':') != std::string::npos) {
    return fail("the user name of an http proxy must not contain a colon");
  }
  proxy.username = std::move(*username);
  proxy.password = std::move(*password);
  return {};
}

}  // namespace

const ProxyKindFacts& factsOf(ProxyKind kind) {
  return *std::find_if(std::begin(kProxyKinds), std::end(kProxyKinds),
                       [&](const ProxyKindFacts& facts) { return facts.kind == kind; });
}

Result<Proxy> checkProxyUrl(std::string_view text) {
  if (text.size() > kMaxProxy) {
    return fail("must not be longer than " + std::to_string(kMaxProxy) + " characters");
  }
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; })) {
    return fail("only printable ASCII characters without spaces are allowed");
  }
  Proxy proxy;
  std::string_view rest;
  for (const ProxyKindFacts& facts : kProxyKinds) {
    for (std::string_view scheme : facts.schemes) {
      if (!scheme.empty() && text.size() >= scheme.size() &&
          equalsIgnoringCase(text.substr(0, scheme.size()), scheme)) {
        proxy.kind = facts.kind;
        rest = text.substr(scheme.size());
      }
    }
  }
  if (rest.data() == nullptr) return fail("must start with " + everyScheme());
  if (rest.ends_with('/')) rest.remove_suffix(1);
  const std::size_t at = rest.rfind('@');
  if (at != std::string_view::npos) {
    if (auto ok = checkCredentials(rest.substr(0, at), proxy); !ok) {
      return std::unexpected(ok.error());
    }
    rest = rest.substr(at + 1);
  }
  if (rest.find_first_of("/?#") != std::string_view::npos) {
    return fail("nothing may follow host:port");
  }
  if (auto problem = checkAddress(rest); problem != AddressProblem::none) {
    return fail(addressProblemText(problem));
  }
  proxy.address = rest;
  return proxy;
}

}  // namespace velmora
