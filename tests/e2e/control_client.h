#pragma once

// A controller's side of Tor's control port, for looking into the Tor that
// the helper runs: which guards it keeps and which circuits it built.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace velmora::testing {

// Authenticates with the cookie, sends `command` and returns the reply's
// lines without their line ends, the final "250 OK" included; an error when
// the reply does not end in 250.
Result<std::vector<std::string>> askTor(std::int64_t controlPort, const std::string& cookiePath,
                                        const std::string& command);

// The control port of the last Tor the helper started, from its log; 0 if none.
std::int64_t lastControlPort(const std::vector<std::string>& log);

}  // namespace velmora::testing
