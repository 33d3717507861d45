#pragma once

#include <string>

#include "channel/events.h"
#include "channel/request.h"
#include "tor/distributor_desk.h"
#include "tor/tor_manager.h"

namespace velmora {

// Carries out one request and sends its reply, if it has one; the
// distributor's requests go to `desk`, which replies from its own thread.
void runCommand(TorManager& manager, DistributorDesk& desk, EventSender& sender, const Request& request);

// Whether the command may wait long: on Tor's launch or the previous Tor's
// end (start), on a probe (version), on Tor's control port (newIdentity).
bool waitsLong(const Request& request);

}  // namespace velmora
