#include "app/helper/commands.h"

#include "base/log.h"
#include "base/version.h"
#include "tor/builtin_bridges.h"
#include "tor/network_settings.h"

namespace velmora {

namespace {

void refuse(EventSender& sender, const std::string& message) {
  logger::log("start refused: " + message);
  sender.send(events::error(message));
}

// The tries choose the bridges; the proxy and the ports are checked before
// the first.
void startAutomatically(TorManager& manager, EventSender& sender, const NetworkRequest& request) {
  if (!*request.automatic) return refuse(sender, request.automatic->error().message());
  const bool bridgesGiven = request.bridges && (!*request.bridges || !(*request.bridges)->empty());
  if (bridgesGiven || request.builtinBridges) {
    return refuse(sender, "give either bridges, builtinBridges or automatic");
  }
  if (auto checked = checkNetworkSettings(request); !checked) {
    return refuse(sender, checked.error().message());
  }
  if (auto country = checkCountry(request.country); !country) {
    return refuse(sender, country.error().message());
  }
  manager.StartAutomatically(request);
}

// Settings that do not pass get their error before anything starts, and a
// running Tor is left as it is.
void start(TorManager& manager, EventSender& sender, const NetworkRequest& request) {
  if (request.automatic && (!*request.automatic || **request.automatic)) {
    startAutomatically(manager, sender, request);
    return;
  }
  auto network = checkStartSettings(request, manager.BuiltinBridges());
  if (!network) {
    logger::log("start refused: " + network.error().message());
    sender.send(events::error(network.error().message()));
    return;
  }
  manager.Start(*network);  // the launch and its tasks send the events
}

}  // namespace

void runCommand(TorManager& manager, DistributorDesk& desk, EventSender& sender, const Request& request) {
  const std::string& cmd = request.Cmd;
  if (DistributorDesk::handles(cmd)) {
    desk.take(request);
  } else if (cmd == "start") {
    start(manager, sender, request.network);
  } else if (cmd == "forget") {
    if (auto forgot = manager.ForgetConnection(); forgot) {
      sender.send(events::forgotten(*forgot));
    } else {
      sender.send(events::error(forgot.error().message()));
    }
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
