#pragma once

// The request loop: reads each request and runs it on the reading thread, so
// that a request costs no hand-off between threads. A command that may wait
// long, and whatever comes in behind it, goes to the command lane.
//
// The replies of the requests run here, and the log lines of those that came
// in one read behind another, are held and written together before the next
// read of the input, which may wait for the browser: a pipelined burst costs
// two writes per buffer of requests, not two per request. A request alone in
// its read has its line written before it runs, as every other log line.

#include <functional>
#include <string_view>

#include "app/helper/command_lane.h"
#include "app/helper/session_end.h"
#include "base/byte_stream.h"
#include "base/log.h"
#include "channel/events.h"
#include "channel/output_writer.h"
#include "channel/request.h"

namespace velmora {

struct Commands {
  // Runs the request and sends its replies to `replies`.
  std::function<void(const Request&, EventSender& replies)> run;
  // Those that may wait long (on Tor, on a probe).
  std::function<bool(const Request&)> isSlow;
};

// Logs "request: <cmd>" with `logLine` (logger::log or logger::hold) and runs
// the request, unless `end` drops requests.
void runRequest(const Commands& commands, SessionEnd& end, const Request& request,
                EventSender& replies, void (*logLine)(std::string_view) = logger::log);

// Reads requests from `input` and runs them in order, on `lane` the slow ones
// and those behind them (all here without a lane), until the input ends, a
// frame cannot be read, or `end` has a cause already; posts the first two to
// `end`. The replies of those run here go to `output`, held as above; what
// is held is written before it returns. The lane sends and logs at once.
void serveRequests(ByteSource& input, const Commands& commands, CommandLane* lane, SessionEnd& end,
                   OutputWriter& output);

}  // namespace velmora
