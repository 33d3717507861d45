#pragma once

#include <string>

#include "tor/tor_manager.h"

namespace velmora {

// Carries out one request and sends its reply, if it has one.
void runCommand(TorManager& manager, const std::string& cmd);

}  // namespace velmora
