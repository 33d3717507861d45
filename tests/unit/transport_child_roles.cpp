// The test child as a pluggable transport run as a managed client, on every
// system: the transport it is asked for names what it acts out.

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "base/path.h"
#include "platform/file.h"
#include "platform/network.h"
#include "platform/this_process.h"
#include "test_child.h"

namespace velmora::testing {
namespace {

using platform::StandardStream;
using namespace std::chrono_literals;

constexpr std::chrono::seconds kGenerous{60};

bool say(std::string_view line) { return StandardStream::output().writeAll(line).has_value(); }

void awaitInputEnd() {
  StandardStream input = StandardStream::input();
  char buffer[256];
  for (auto got = input.read(buffer); got && *got > 0; got = input.read(buffer)) {}
}

[[noreturn]] void hang() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// What is wrong with the environment a managed transport is started in, or "".
std::string environmentFault() {
  const std::string proxy = platform::environmentValue("TOR_PT_PROXY");
  if (platform::environmentValue("TOR_PT_MANAGED_TRANSPORT_VER") != "1") {
    return "TOR_PT_MANAGED_TRANSPORT_VER is not 1";
  }
  if (platform::environmentValue("TOR_PT_EXIT_ON_STDIN_CLOSE") != "1") {
    return "TOR_PT_EXIT_ON_STDIN_CLOSE is not 1";
  }
  if (platform::environmentValue("TOR_PT_STATE_LOCATION").empty()) {
    return "TOR_PT_STATE_LOCATION is missing";
  }
  if (!proxy.empty() && proxy != kTunnelProxy) return "TOR_PT_PROXY is not the test's proxy";
  return "";
}

// Announces its SOCKS5 port for the transport asked for, and PROXY DONE when
// it was given a proxy.
bool announce(std::int64_t port) {
  const std::string transport = platform::environmentValue("TOR_PT_CLIENT_TRANSPORTS");
  const bool proxied = !platform::environmentValue("TOR_PT_PROXY").empty();
  return say("VERSION 1\n") && (!proxied || say("PROXY DONE\n")) &&
         say("LOG SEVERITY=notice MESSAGE=\"listening\"\n") &&
         say("CMETHOD " + transport + " socks5 127.0.0.1:" + std::to_string(port) + "\n") &&
         say("CMETHODS DONE\n");
}

bool readExactly(ByteSource& in, std::string& out, std::size_t size) {
  out.assign(size, '\0');
  for (std::size_t filled = 0; filled < size;) {
    auto got = in.read(std::span(out).subspan(filled));
    if (!got || *got == 0) return false;
    filled += *got;
  }
  return true;
}

std::string lengthPrefixed(std::string_view text) {
  return static_cast<char>(text.size()) + std::string(text);
}

// One SOCKS5 client with the tunnel's arguments, asking for the tunnel's
// host, then "ping" answered with "pong". A client that asks for anything
// else is refused.
bool serveTunnel(platform::TcpConnection& client) {
  using namespace std::string_literals;
  const auto credentials = distributor::socksCredentialsFor(kTunnelArguments).value();
  const std::string authentication =
      "\x01"s + lengthPrefixed(credentials.user) + lengthPrefixed(credentials.password);
  const std::string connect = "\x05\x01\x00\x03"s + lengthPrefixed(kTunnelHost) +
                              static_cast<char>(kTunnelPort >> 8) +
                              static_cast<char>(kTunnelPort & 0xff);
  std::string got;
  if (!readExactly(client, got, 3) || got != "\x05\x01\x02"s) return false;
  if (!client.writeAll("\x05\x02"s)) return false;
  if (!readExactly(client, got, authentication.size()) || got != authentication) {
    (void)client.writeAll("\x01\x01"s);  // refused; the test sees why
    return false;
  }
  if (!client.writeAll("\x01\x00"s)) return false;
  if (!readExactly(client, got, connect.size()) || got != connect) {
    (void)client.writeAll("\x05\x02\x00\x01\x00\x00\x00\x00\x00\x00"s);
    return false;
  }
  return client.writeAll("\x05\x00\x00\x01\x7f\x00\x00\x01\x01\xbb"s) &&
         readExactly(client, got, 4) && got == "ping" && client.writeAll("pong");
}

int serveMeek() {
  if (const std::string fault = environmentFault(); !fault.empty()) {
    (void)say("ENV-ERROR " + fault + "\n");
    return kFailed;
  }
  auto listener = platform::LoopbackListener::open();
  if (!listener) return kFailed;
  auto port = listener->port();
  if (!port || !announce(*port)) return kFailed;
  auto client = listener->accept(kGenerous);
  if (!client) return kFailed;
  (*client)->setDeadline(std::chrono::steady_clock::now() + kGenerous);
  if (!serveTunnel(**client)) return kFailed;
  awaitInputEnd();
  const std::string mark =
      join(platform::kPathStyle,
           {platform::environmentValue("TOR_PT_STATE_LOCATION"), std::string(kStdinEndedMark)});
  return platform::createTruncated(mark) ? 0 : kFailed;
}

// Announces a port it never serves, and ignores the end of its stdin.
[[noreturn]] void ignoreInputEnd() {
  auto listener = platform::LoopbackListener::open();
  if (listener) {
    if (auto port = listener->port()) (void)announce(*port);
  }
  hang();
}

}  // namespace

int actAsManagedTransport() {
  const std::string transport = platform::environmentValue("TOR_PT_CLIENT_TRANSPORTS");
  if (transport == "meek_lite") return serveMeek();
  if (transport == "exits_early") return say("VERSION 1\n") ? 3 : kFailed;
  if (transport == "method_error") {
    return say("VERSION 1\nCMETHOD-ERROR method_error no\x07 way out\n") ? 0 : kFailed;
  }
  if (transport == "proxy_error") {
    return say("VERSION 1\nPROXY-ERROR cannot reach " + std::string(kTunnelProxy) + "\n") ? 0
                                                                                          : kFailed;
  }
  if (transport == "stubborn") ignoreInputEnd();
  if (transport == "silent") {
    awaitInputEnd();
    return 0;
  }
  (void)say("ENV-ERROR no such transport\n");
  return kFailed;
}

}  // namespace velmora::testing
