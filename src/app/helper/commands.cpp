#include "app/helper/commands.h"

#include "base/log.h"
#include "base/version.h"
#include "tor/builtin_bridges.h"
#include "tor/network_settings.h"

namespace velmora {

namespace {

// Settings that do not pass get their error before anything starts, and a
// running Tor is left as it is.
void start(TorManager& manager, EventSender& sender, const NetworkRequest& request) {
  auto resolved = withBuiltinBridges(request, manager.BundleDir());
  auto network = resolved ? checkNetworkSettings(*resolved)
                          : Result<NetworkSettings>(std::unexpected(resolved.error()));
  if (!network) {
    logger::log("start refused: " + network.error().message());
    sender.send(events::error(network.error().message()));
    return;
  }
  manager.Start(*network);  // the launch and its tasks send the events
}

}  // namespace

void runCommand(TorManager& manager, EventSender& sender, const Request& request) {
  const std::string& cmd = request.Cmd;
  if (cmd == "start") {
    start(manager, sender, request.network);
  } else if (cmd == "stop") {
    manager.Stop();
    sender.send(events::stopped());
  } else if (cmd == "status") {
    sender.send(manager.Status());
  } else if (cmd == "version") {
    sender.send(events::version(kHelperVersion, manager.TorVersion()));
  } else if (cmd == "newIdentity") {
    if (auto changed = manager.NewIdentity(); changed) {
      sender.send(events::identityChanged());
    } else {
      sender.send(events::identityFailed(changed.error().message()));
    }
  } else {
    sender.send(events::error("unknown command: " + cmd));
  }
}

bool waitsLong(const Request& request) {
  const std::string& cmd = request.Cmd;
  return cmd == "start" || cmd == "version" || cmd == "newIdentity";
}

}  // namespace velmora
