#include "app/helper/request_loop.h"

#include <optional>

#include "base/buffered_reader.h"
#include "base/log.h"
#include "channel/frame_reader.h"

namespace velmora {
namespace {

// The reader reads from its source only once the bytes it holds are used up,
// so this is where the held replies go out: before a read that may wait.
class FlushingSource final : public ByteSource {
 public:
  FlushingSource(ByteSource& source, OutputWriter& output) : source_(source), output_(output) {}

  Result<std::size_t> read(std::span<char> buffer) override {
    output_.flush();
    return source_.read(buffer);
  }

 private:
  ByteSource& source_;
  OutputWriter& output_;
};

// Holds 204 status requests.
constexpr std::size_t kInputBuffer = 4096;

// Runs requests until the input ends or a frame cannot be read (that cause),
// or `end` has a cause already (none).
std::optional<EndCause> readAndRun(BufferedReader& input, const Commands& commands,
                                   CommandLane* lane, SessionEnd& end, OutputWriter& output) {
  for (;;) {
    auto request = readRequest(input);
    if (!request) {
      const ReadFailure& failure = request.error();
      return failure.kind == ReadFailure::Kind::other
                 ? EndCause{EndCause::Kind::unreadableFrame, failure.error.message()}
                 : EndCause{EndCause::Kind::inputEnded, ""};
    }
    if (end.posted()) return std::nullopt;
    if (lane && (lane->busy() || commands.isSlow(*request))) {
      // The lane's replies come after those held, and handing over may wait.
      output.flush();
      lane->hand(std::move(*request));
    } else {
      runRequest(commands, end, *request, output.holding());
    }
  }
}

}  // namespace

void runRequest(const Commands& commands, SessionEnd& end, const Request& request,
                EventSender& replies) {
  if (end.dropsRequests()) return;
  logger::log("request: " + request.Cmd);
  commands.run(request, replies);
}

void serveRequests(ByteSource& input, const Commands& commands, CommandLane* lane, SessionEnd& end,
                   OutputWriter& output) {
  FlushingSource flushing(input, output);
  BufferedReader reader(flushing, kInputBuffer);
  const std::optional<EndCause> cause = readAndRun(reader, commands, lane, end, output);
  // Before the end is known: the helper may exit soon after.
  output.flush();
  if (cause) end.post(*cause);
}

}  // namespace velmora
