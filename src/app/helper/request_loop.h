#pragma once

// The request loop: reads each request and runs it on the reading thread, so
// that a request costs no hand-off between threads. A command that may wait
// long, and whatever comes in behind it, goes to the command lane.

#include <functional>

#include "app/helper/command_lane.h"
#include "app/helper/session_end.h"
#include "base/buffered_reader.h"
#include "channel/request.h"

namespace velmora {

struct Commands {
  std::function<void(const Request&)> run;
  // Those that may wait long (on Tor, on a probe).
  std::function<bool(const Request&)> isSlow;
};

// Logs "request: <cmd>" and runs the request, unless `end` drops requests.
void runRequest(const Commands& commands, SessionEnd& end, const Request& request);

// Reads requests from `input` and runs them in order, on `lane` the slow ones
// and those behind them (all here without a lane), until the input ends, a
// frame cannot be read, or `end` has a cause already; posts the first two to
// `end`.
void serveRequests(BufferedReader& input, const Commands& commands, CommandLane* lane,
                   SessionEnd& end);

}  // namespace velmora
