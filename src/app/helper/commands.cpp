#include "app/helper/commands.h"

#include "base/version.h"
#include "channel/output_writer.h"

namespace velmora {

void runCommand(TorManager& manager, const std::string& cmd) {
  if (cmd == "start") {
    manager.Start();  // the launch and its tasks send the events
  } else if (cmd == "stop") {
    manager.Stop();
    send({{"event", "stopped"}});
  } else if (cmd == "status") {
    send(manager.Status());
  } else if (cmd == "version") {
    Event reply = {{"event", "version"}, {"version", kHelperVersion}};
    reply["tor"] = manager.TorVersion();
    send(reply);
  } else if (cmd == "newIdentity") {
    if (auto changed = manager.NewIdentity(); changed) {
      send({{"event", "identity"}, {"ok", true}});
    } else {
      send({{"event", "identity"}, {"ok", false}, {"message", changed.error().message()}});
    }
  } else {
    send({{"event", "error"}, {"message", "unknown command: " + cmd}});
  }
}

}  // namespace velmora
