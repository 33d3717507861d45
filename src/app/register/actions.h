#pragma once

// install, uninstall and status over the browsers a command line chose, on
// the system this program runs on.

#include <string>

#include "app/register/arguments.h"
#include "app/register/browsers.h"

namespace velmora::registration {

inline constexpr int kExitDone = 0;
inline constexpr int kExitBrowserFailed = 1;
inline constexpr int kExitBadInput = 2;

struct Outcome {
  std::string out;  // one line per browser
  std::string err;  // failures and bad input, one line each
  int status = kExitDone;
};

// `facts` must describe the running system: the actions write its files and
// registry. `toolPath` is this program's own path (the default host lies
// beside it). Each browser is handled on its own: one that fails is reported
// with the system's reason and the others still get theirs.
Outcome runAction(const Options& options, const SystemFacts& facts, const std::string& toolPath);

}  // namespace velmora::registration
