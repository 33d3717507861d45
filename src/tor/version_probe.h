#pragma once

#include <chrono>
#include <string>

#include "base/thread_starter.h"

namespace velmora {

// Runs `<torBinary> --version` hidden, with stdin from the null device, and
// picks the version out of its standard output. "" when it cannot be started,
// exits with a status other than 0, prints no version, prints more than
// 4 KiB (it is then terminated at once), or is still running after `limit`
// (it is then terminated), or when a thread of the probe cannot be started
// (it is terminated too); the log then says why, "tor version: <reason>".
std::string probeTorVersion(const std::string& torBinary, std::chrono::milliseconds limit,
                            const ThreadStarter& startThread = startDetachedThread);

}  // namespace velmora
