#pragma once

#include <initializer_list>
#include <string>

namespace velmora::testing {

// A stand-in script from its commands, one per line.
inline std::string lines(std::initializer_list<std::string> commands) {
  std::string script;
  for (const std::string& command : commands) script += command + "\n";
  return script;
}

inline std::string bootstrapLine(int percent, const std::string& summary) {
  return "Dec 15 18:00:01.000 [notice] Bootstrapped " + std::to_string(percent) +
         "% (tag): " + summary;
}

}  // namespace velmora::testing
