#pragma once

#include <chrono>
#include <string>

namespace velmora {

// Runs `<torBinary> --version` hidden, with stdin from the null device, and
// picks the version out of its standard output. "" when it cannot be started,
// exits with a status other than 0, prints no version, or is still running
// after `limit` (it is then terminated).
std::string probeTorVersion(const std::string& torBinary, std::chrono::milliseconds limit);

}  // namespace velmora
