#pragma once

#include <string>

#include "channel/events.h"
#include "channel/request.h"
#include "tor/tor_manager.h"

namespace velmora {

// Carries out one request and sends its reply, if it has one.
void runCommand(TorManager& manager, EventSender& sender, const Request& request);

}  // namespace velmora
