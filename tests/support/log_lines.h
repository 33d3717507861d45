#pragma once

#include <string>
#include <vector>

namespace velmora::testing {

// The messages of a helper.log, each without its "YYYY/MM/DD HH:MM:SS " prefix.
// A line without a well-formed prefix is kept whole, so a comparison fails.
std::vector<std::string> logMessages(const std::string& log);

bool contains(const std::vector<std::string>& lines, const std::string& line);

}  // namespace velmora::testing
