#include "distributor/transport_messages.h"

#include <cstddef>
#include <vector>

#include "base/text.h"
#include "channel/utf8.h"

namespace velmora::distributor {
namespace {

constexpr std::size_t kSafeTextLimit = 200;
constexpr std::string_view kLoopbackPrefix = "127.0.0.1:";

// The words of the line, separated by any number of spaces.
std::vector<std::string_view> wordsOf(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const std::size_t end = text.find(' ');
    words.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  return words;
}

// What follows the first `skipped` words, without the spaces before it.
std::string_view restAfter(std::string_view text, std::size_t skipped) {
  for (std::size_t i = 0; i <= skipped; ++i) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    text.remove_prefix(start);
    if (i == skipped) break;
    const std::size_t end = text.find(' ');
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  return text;
}

std::optional<std::int64_t> portNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 5 || digits.front() == '0') return std::nullopt;
  std::int64_t port = 0;
  for (char c : digits) {
    if (!isDigit(c)) return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port > 65535) return std::nullopt;
  return port;
}

TransportMessage messageOf(TransportMessageKind kind, std::string name = {}, std::int64_t port = 0,
                           std::string text = {}) {
  return TransportMessage{
      .kind = kind, .name = std::move(name), .port = port, .text = std::move(text)};
}

std::unexpected<Error> malformed(std::string_view keyword) {
  return fail("the transport printed a malformed " + std::string(keyword) + " line");
}

Result<TransportMessage> methodMessage(std::string_view arguments) {
  const std::vector<std::string_view> words = wordsOf(arguments);
  if (words.size() < 3) return malformed("CMETHOD");
  const std::string name = safeTransportText(words[0]);
  if (words[1] != "socks5") {
    return fail("the transport offers " + name + " over " + safeTransportText(words[1]) +
                ", not socks5");
  }
  const std::string_view address = words[2];
  if (!address.starts_with(kLoopbackPrefix)) {
    return fail("the transport offers " + name + " at " + safeTransportText(address) +
                ", not on 127.0.0.1");
  }
  const auto port = portNumber(address.substr(kLoopbackPrefix.size()));
  if (!port) return malformed("CMETHOD");
  return messageOf(TransportMessageKind::method, name, *port);
}

}  // namespace

std::string safeTransportText(std::string_view text) {
  std::string safe;
  while (!text.empty()) {
    const Utf8Sequence sequence = decodeUtf8(text);
    const bool control =
        sequence.codePoint < 0x20 || (sequence.codePoint >= 0x7f && sequence.codePoint < 0xa0);
    if (sequence.valid && !control) {
      if (safe.size() + sequence.length > kSafeTextLimit) break;
      safe.append(text.substr(0, sequence.length));
    }
    text.remove_prefix(sequence.length);
  }
  return safe;
}

Result<TransportMessage> parseTransportLine(std::string_view line) {
  const std::size_t space = line.find(' ');
  const std::string_view keyword = line.substr(0, space);
  const std::string_view arguments =
      space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  using Kind = TransportMessageKind;
  if (keyword == "VERSION") {
    const std::vector<std::string_view> words = wordsOf(arguments);
    if (words.size() != 1) return malformed("VERSION");
    if (words[0] != "1") {
      return fail("the transport speaks version " + safeTransportText(words[0]) +
                  " of the managed-transport protocol, not 1");
    }
    return messageOf(Kind::version);
  }
  if (keyword == "VERSION-ERROR" || keyword == "ENV-ERROR") {
    return messageOf(keyword == "ENV-ERROR" ? Kind::envError : Kind::versionError, {}, 0,
                     safeTransportText(restAfter(arguments, 0)));
  }
  if (keyword == "CMETHOD") return methodMessage(arguments);
  if (keyword == "CMETHOD-ERROR") {
    const std::vector<std::string_view> words = wordsOf(arguments);
    if (words.size() < 2) return malformed("CMETHOD-ERROR");
    return messageOf(Kind::methodError, safeTransportText(words[0]), 0,
                     safeTransportText(restAfter(arguments, 1)));
  }
  if (line == "CMETHODS DONE") return messageOf(Kind::methodsDone);
  if (line == "PROXY DONE") return messageOf(Kind::proxyDone);
  // Its message is left out: it may repeat the proxy's URL and credentials.
  if (keyword == "PROXY-ERROR") return messageOf(Kind::proxyError);
  return messageOf(Kind::ignored);
}

std::optional<Result<std::int64_t>> TransportStartup::feed(std::string_view line) {
  auto message = parseTransportLine(line);
  if (!message) return std::unexpected(std::move(message.error()));
  using Kind = TransportMessageKind;
  switch (message->kind) {
    case Kind::version: versionAgreed_ = true; return std::nullopt;
    case Kind::versionError:
      return fail("the transport does not speak version 1 of the managed-transport protocol: " +
                  message->text);
    case Kind::envError: return fail("the transport refused its environment: " + message->text);
    case Kind::method:
      if (!versionAgreed_)
        return fail("the transport offered a method before it agreed on a version");
      // Methods it was not asked for are not used.
      if (message->name == transport_) port_ = message->port;
      return std::nullopt;
    case Kind::methodError:
      return fail("the transport could not set up " + message->name + ": " + message->text);
    case Kind::proxyDone: proxyTakenUp_ = true; return std::nullopt;
    case Kind::proxyError: return fail("the transport could not use the proxy");
    case Kind::methodsDone:
      if (!versionAgreed_)
        return fail("the transport offered a method before it agreed on a version");
      if (proxyGiven_ && !proxyTakenUp_) return fail("the transport did not take up the proxy");
      if (!port_) return fail("the transport offered no " + transport_ + " method");
      return *port_;
    case Kind::ignored: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace velmora::distributor
