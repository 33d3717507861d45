#include "app/helper/request_loop.h"

#include <optional>
#include <utility>

#include "base/buffered_reader.h"
#include "channel/frame_reader.h"

namespace velmora {
namespace {

// Writes what is held: the log lines first, so that no reply is out before
// its request's line.
void writeAllHeld(OutputWriter& output) {
  logger::writeHeld();
  output.writeHeld();
}

// The reader reads from its source only once the bytes it holds are used up,
// so this is where what is held goes out: before a read that may wait.
class HeldWritingSource final : public ByteSource {
 public:
  HeldWritingSource(ByteSource& source, OutputWriter& output) : source_(source), output_(output) {}

  Result<std::size_t> read(std::span<char> buffer) override {
    writeAllHeld(output_);
    read_ = true;
    return source_.read(buffer);
  }

  // Whether it was read since the last call.
  bool takeRead() { return std::exchange(read_, false); }

 private:
  ByteSource& source_;
  OutputWriter& output_;
  bool read_ = false;
};

// Holds 204 status requests.
constexpr std::size_t kInputBuffer = 4096;

// Runs requests until the input ends or a frame cannot be read (that cause),
// or `end` has a cause already (none).
std::optional<EndCause> readAndRun(HeldWritingSource& source, const Commands& commands,
                                   CommandLane* lane, SessionEnd& end, OutputWriter& output) {
  BufferedReader input(source, kInputBuffer);
  for (;;) {
    auto request = readRequest(input);
    // Came whole from the buffer, behind another request.
    const bool readAlready = !source.takeRead();
    if (!request) {
      const ReadFailure& failure = request.error();
      return failure.kind == ReadFailure::Kind::other
                 ? EndCause{EndCause::Kind::unreadableFrame, failure.error.message()}
                 : EndCause{EndCause::Kind::inputEnded, ""};
    }
    if (end.posted()) return std::nullopt;
    if (lane && (lane->busy() || commands.isSlow(*request))) {
      // The lane's replies come after those held, and handing over may wait.
      writeAllHeld(output);
      lane->hand(std::move(*request));
    } else {
      runRequest(commands, end, *request, output.holding(),
                 readAlready ? logger::hold : logger::log);
    }
  }
}

}  // namespace

void runRequest(const Commands& commands, SessionEnd& end, const Request& request,
                EventSender& replies, void (*logLine)(std::string_view)) {
  if (end.dropsRequests()) return;
  logLine("request: " + request.Cmd);
  commands.run(request, replies);
}

void serveRequests(ByteSource& input, const Commands& commands, CommandLane* lane, SessionEnd& end,
                   OutputWriter& output) {
  HeldWritingSource source(input, output);
  const std::optional<EndCause> cause = readAndRun(source, commands, lane, end, output);
  // Before the end is known: the helper may exit soon after.
  writeAllHeld(output);
  if (cause) end.post(*cause);
}

}  // namespace velmora
