#include "distributor/distributor_client.h"

#include <algorithm>
#include <memory>

#include "base/duration_text.h"
#include "distributor/http_exchange.h"
#include "distributor/managed_transport.h"
#include "distributor/socks5_client.h"
#include "platform/network.h"
#include "platform/tls.h"

namespace velmora::distributor {
namespace {

using Clock = std::chrono::steady_clock;

// meek_lite dials its own arguments' address; the one asked for over SOCKS5
// is a placeholder (TEST-NET-1), as in meek_lite's bridge lines.
constexpr std::string_view kPlaceholderHost = "192.0.2.2";
constexpr std::uint16_t kPlaceholderPort = 2;
// The largest answer: the largest picture a challenge may carry, and room
// for the rest of it. Today's pictures are some tens of kilobytes.
constexpr std::size_t kMaxAnswerBytes = kMaxImage + 64 * 1024;

std::chrono::milliseconds left(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(1),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Every step, the transport's start included.
Result<std::string> askWithin(const DistributorRoute& route, const AskOptions& options,
                              const DistributorRequest& request, Clock::time_point deadline) {
  auto credentials = socksCredentialsFor(route.arguments);
  if (!credentials) return std::unexpected(credentials.error());

  auto transport = ManagedTransport::start({.program = options.transportProgram,
                                            .transport = route.transport,
                                            .stateFolder = options.stateFolder,
                                            .proxy = options.proxy,
                                            .startBound = left(deadline)});
  if (!transport) return std::unexpected(transport.error());

  auto connection = platform::TcpConnection::dialLoopback((*transport)->socksPort(), left(deadline));
  if (!connection) return std::unexpected(Error::wrap("the transport", connection.error()));
  (*connection)->setDeadline(deadline);
  platform::TcpConnection& tunnel = **connection;
  if (auto through = socks5Connect(tunnel, tunnel, *credentials, kPlaceholderHost, kPlaceholderPort);
      !through) {
    return std::unexpected(through.error());
  }

  auto tls = platform::TlsSession::connect(tunnel, tunnel, route.host);
  if (!tls) return std::unexpected(tls.error());
  const std::string path = route.pathPrefix + std::string(request.endpoint);
  if (auto sent = writePost(**tls, route.host, path, kDistributorContentType, request.body); !sent) {
    return std::unexpected(sent.error());
  }
  return readResponse(**tls, kMaxAnswerBytes);
}

}  // namespace

Result<std::string> askDistributor(const DistributorRoute& route, const AskOptions& options,
                                   const DistributorRequest& request) {
  const Clock::time_point deadline = Clock::now() + options.bound;
  auto answer = askWithin(route, options, request, deadline);
  // Whichever step was waiting when the time ran out, the reason is the same.
  if (!answer && Clock::now() >= deadline) {
    return fail("the distributor did not answer within " + durationInWords(options.bound));
  }
  return answer;
}

}  // namespace velmora::distributor
