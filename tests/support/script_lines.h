#pragma once

#include <initializer_list>
#include <string>
#include <vector>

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

// A Tor that logs what its control port receives to `controlLog`, runs the
// `setup` commands (a cookie, scripted replies), serves its control port
// unless told not to, and is ready at once.
inline std::string controlPortTor(const std::string& controlLog,
                                  const std::vector<std::string>& setup = {},
                                  bool serveControlPort = true) {
  std::string script = "controllog " + controlLog + "\n";
  for (const std::string& command : setup) script += command + "\n";
  if (serveControlPort) script += "control\n";
  return script + lines({"out " + bootstrapLine(100, "Done"), "hang"});
}

}  // namespace velmora::testing
