#include "app/helper/request_loop.h"

#include "base/log.h"
#include "channel/frame_reader.h"

namespace velmora {

void runRequest(const Commands& commands, SessionEnd& end, const Request& request) {
  if (end.dropsRequests()) return;
  logger::log("request: " + request.Cmd);
  commands.run(request);
}

void serveRequests(BufferedReader& input, const Commands& commands, CommandLane* lane,
                   SessionEnd& end) {
  for (;;) {
    auto request = readRequest(input);
    if (!request) {
      const ReadFailure& failure = request.error();
      end.post(failure.kind == ReadFailure::Kind::other
                   ? EndCause{EndCause::Kind::unreadableFrame, failure.error.message()}
                   : EndCause{EndCause::Kind::inputEnded, ""});
      return;
    }
    if (end.posted()) return;
    if (lane && (lane->busy() || commands.isSlow(*request))) {
      lane->hand(std::move(*request));
    } else {
      runRequest(commands, end, *request);
    }
  }
}

}  // namespace velmora
