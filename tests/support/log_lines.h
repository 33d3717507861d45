#pragma once

#include <string>
#include <vector>

namespace velmora::testing {

// The messages of a helper.log, each without its "YYYY/MM/DD HH:MM:SS " prefix.
// A line without a well-formed prefix is kept whole, so a comparison fails.
std::vector<std::string> allLogMessages(const std::string& log);

// Whether the message says why a Tor had to be terminated. A stand-in that
// serves no control port cannot be asked to shut down, and at the helper's
// end such a message may or may not make it into the log before the exit.
bool explainsATermination(const std::string& message);

// allLogMessages() without those that explain a termination.
std::vector<std::string> logMessages(const std::string& log);

bool contains(const std::vector<std::string>& lines, const std::string& line);

// The first of `parts` that the log does not show, each in a later message
// than the one before; "" when all are there in that order.
std::string missingInOrder(const std::vector<std::string>& log,
                           const std::vector<std::string>& parts);

}  // namespace velmora::testing
