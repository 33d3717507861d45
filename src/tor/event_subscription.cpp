#include "tor/event_subscription.h"

#include "tor/control_connection.h"

namespace velmora {
namespace {

class HeldSubscription final : public EventSubscription {
 public:
  explicit HeldSubscription(ControlConnection connection) : connection_(std::move(connection)) {}

  Result<std::optional<ControlEvent>> next() override {
    for (;;) {
      auto line = connection_.readLine(kMaxControlEventLine, "line");
      if (!line) return std::unexpected(line.error());
      if (!*line) return std::nullopt;
      auto event = parseControlEvent(**line);
      if (!event) return std::unexpected(event.error());
      if (*event) return *event;
    }
  }

 private:
  ControlConnection connection_;
};

}  // namespace

Result<std::unique_ptr<EventSubscription>> subscribeToEvents(std::int64_t controlPort,
                                                             const std::string& cookiePath,
                                                             std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // PROTOCOLINFO first, the one command Tor answers before authentication:
  // this connection is tried again and again while Tor starts, on a port that
  // was free a moment before, and the cookie goes only to a listener that
  // answers it with 250, as Tor's control port does.
  auto connection = ControlConnection::open(controlPort, cookiePath, limit, [end] { return end; },
                                            {"PROTOCOLINFO 1"});
  if (!connection) return std::unexpected(connection.error());
  if (auto subscribed = connection->command("SETEVENTS " + std::string(kSubscribedEvents));
      !subscribed) {
    return std::unexpected(subscribed.error());
  }
  connection->clearDeadline();
  return std::make_unique<HeldSubscription>(std::move(*connection));
}

}  // namespace velmora
