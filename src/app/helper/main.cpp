// velmora-tor-helper: the Velmora extension's native-messaging host. Reads
// framed requests on stdin until the extension goes away, supervises Tor,
// and answers with framed events on stdout.

#include <memory>

#include "app/helper/commands.h"
#include "app/helper/request_inbox.h"
#include "base/buffered_reader.h"
#include "base/log.h"
#include "base/thread_starter.h"
#include "base/version.h"
#include "channel/frame_reader.h"
#include "channel/output_writer.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "platform/this_process.h"
#include "tor/locations.h"
#include "tor/state_slot.h"
#include "tor/tor_manager.h"

namespace velmora {
namespace {

// The slot's log, emptied. Without a slot the log goes where it went before
// start-up, to standard error, which the browser keeps: the slot's own log
// may belong to another helper that runs.
void openLog(const Result<Slot>& slot) {
  if (!slot) return;
  if (auto file = platform::createTruncated(slot->files.log)) {
    logger::toSink(std::make_unique<platform::File>(std::move(*file)), platform::localTimeNow);
  } else {
    logger::toNowhere();  // no log at all for this run
  }
}

Result<SlotFiles> filesOf(const Result<Slot>& slot) {
  if (!slot) return std::unexpected(slot.error());
  return slot->files;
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
    runCommand(manager, sender, *request);
  }
}

}  // namespace
}  // namespace velmora

int main() {
  using namespace velmora;
  platform::prepareProcess();
  const std::string given = stateDirectory();
  // As written: "rel/../state" makes "rel" first. If this fails, so does the slot.
  (void)platform::makeDirectories(given);
  // Absolute once: Tor runs in its own folder.
  const std::string stateDir = absoluteOrAsIs(given);
  // Held until the process ends; the system lets it go however it ends.
  const Result<Slot> slot = claimSlot(stateDir);
  openLog(slot);
  logger::log(std::string("velmora-tor-helper ") + kHelperVersion + " started (pid " +
              std::to_string(platform::currentProcessId()) + ")");
  if (!slot) logger::log("no slot: " + slot.error().message());
  OutputWriter& sender = standardOutputWriter();
  auto* reader = new RequestReader;
  sender.onFailure([reader](const Error& error) { reader->inbox.postOutputFailure(error); });
  TorManager manager(filesOf(slot), sender, {.bundleDir = bundleDir()});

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
