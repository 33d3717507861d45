// velmora-tor-helper: the Velmora extension's native-messaging host. Reads
// framed requests on stdin until the extension goes away, supervises Tor,
// and answers with framed events on stdout.

#include <memory>

#include "app/helper/commands.h"
#include "base/buffered_reader.h"
#include "base/log.h"
#include "base/version.h"
#include "channel/frame_reader.h"
#include "channel/output_writer.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/system.h"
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

void serve(TorManager& manager, EventSender& sender) {
  platform::StandardStream standardInput = platform::StandardStream::input();
  BufferedReader input(standardInput, 4096);
  for (;;) {
    auto request = readRequest(input);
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
  EventSender& sender = standardOutputWriter();
  TorManager manager(filesOf(slot), sender, {.bundleDir = bundleDir()});

  serve(manager, sender);

  logger::log("extension disconnected; stopping tor");
  manager.Stop();
  logger::toNowhere();
  // Launch tasks may still run; end without tearing down what they use.
  platform::exitProcess(0);
}
