#include "app/helper/commands.h"

#include "base/version.h"

namespace velmora {

void runCommand(TorManager& manager, EventSender& sender, const std::string& cmd) {
  if (cmd == "start") {
    manager.Start();  // the launch and its tasks send the events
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

}  // namespace velmora
