// velmora-tor-helper: the Velmora extension's native-messaging host. Reads
// framed requests on stdin until the extension goes away, supervises Tor,
// and answers with framed events on stdout.

#include <memory>

#include "app/helper/commands.h"
#include "app/helper/request_inbox.h"
#include "base/buffered_reader.h"
#include "base/log.h"
#include "base/path.h"
#include "base/thread_starter.h"
#include "base/version.h"
#include "channel/frame_reader.h"
#include "channel/output_writer.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/system.h"
#include "tor/locations.h"
#include "tor/tor_manager.h"

namespace velmora {
namespace {

void openLog(const std::string& stateDir) {
  (void)platform::makeDirectories(stateDir);  // if this fails, so does the open
  auto file = platform::createTruncated(join(platform::kPathStyle, {stateDir, "helper.log"}));
  if (file) {
    logger::toSink(std::make_unique<platform::File>(std::move(*file)), platform::localTimeNow);
  } else {
    logger::toNowhere();  // no log at all for this run
  }
}

// Standard input, read by a thread of its own; never destroyed, since that
// thread may still be blocked in a read when the process ends.
struct RequestReader {
  platform::StandardStream stream = platform::StandardStream::input();
  BufferedReader input{stream, 4096};
  RequestInbox inbox;

  // Posts each request, and the failure that ends the reading.
  void readAll() {
    for (;;) {
      RequestRead read = readRequest(input);
      const bool ended = !read;
      inbox.postRead(std::move(read));
      if (ended) return;
    }
  }
};

// Until the input ends or breaks, or a frame cannot be written: the browser
// has gone either way.
void serve(TorManager& manager, EventSender& sender, RequestReader& reader, bool readHere) {
  for (;;) {
    if (readHere) reader.inbox.postRead(readRequest(reader.input));
    RequestInbox::Message message = reader.inbox.take();
    if (message.outputFailure) {
      logger::log("send: " + message.outputFailure->message());
      return;
    }
    const RequestRead& request = *message.read;
    if (!request) {
      if (request.error().kind == ReadFailure::Kind::other) {
        logger::log("read: " + request.error().error.message());
      }
      return;
    }
    logger::log("request: " + request->Cmd);
    runCommand(manager, sender, request->Cmd);
  }
}

}  // namespace
}  // namespace velmora

int main() {
  using namespace velmora;
  platform::prepareProcess();
  const std::string stateDir = stateDirectory();
  openLog(stateDir);
  logger::log(std::string("velmora-tor-helper ") + kHelperVersion + " started (pid " +
              std::to_string(platform::currentProcessId()) + ")");
  OutputWriter& sender = standardOutputWriter();
  auto* reader = new RequestReader;
  sender.onFailure([reader](const Error& error) { reader->inbox.postOutputFailure(error); });
  TorManager manager(stateDir, sender, {.bundleDir = bundleDir()});

  // Without a thread to spare the loop reads by itself; a failed write then
  // ends it at the next request instead of at once.
  const bool readHere = !startDetachedThread([reader] { reader->readAll(); });
  serve(manager, sender, *reader, readHere);

  logger::log("extension disconnected; stopping tor");
  manager.Stop();
  // Exiting ends Tor by force: give it the time to shut down cleanly.
  manager.AwaitTorEnd();
  logger::toNowhere();
  // Launch tasks may still run; end without tearing down what they use.
  platform::exitProcess(0);
}
