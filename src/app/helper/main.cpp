// velmora-tor-helper: the Velmora extension's native-messaging host. Reads
// framed requests on stdin until the extension goes away, supervises Tor,
// and answers with framed events on stdout.

#include <chrono>
#include <memory>
#include <string_view>

#include "app/helper/command_lane.h"
#include "app/helper/commands.h"
#include "app/helper/request_loop.h"
#include "app/helper/session_end.h"
#include "base/log.h"
#include "base/thread_starter.h"
#include "base/version.h"
#include "channel/frame_reader.h"
#include "channel/output_writer.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "platform/this_process.h"
#include "tor/bound_settings.h"
#include "tor/locations.h"
#include "tor/state_slot.h"
#include "tor/tor_manager.h"

namespace velmora {
namespace {

// The slot's log, emptied. Without a slot the log goes to standard error,
// which the browser keeps: the slot's own log may belong to another helper
// that runs.
void openLog(const Result<Slot>& slot) {
  if (!slot) {
    logger::toSink(std::make_unique<platform::StandardStream>(platform::StandardStream::error()),
                   platform::localTimeNow);
    return;
  }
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

// How long the requests read before the input ended may still run. The
// browser kills the helper 2 s after it closed the pipes, and Tor's clean
// shutdown may take the stop bound after this: together they stay below.
constexpr std::chrono::milliseconds kDrainBound{400};
static_assert(kDrainBound + kStopBound < std::chrono::seconds(2));
// How long the system's request to end waits for Tor's end: a launch being
// made, then Tor's clean shutdown, which the stop bound limits.
constexpr auto kEndRequestWait = 2 * kStopBound;

void logEnd(const EndCause& cause) {
  switch (cause.kind) {
    case EndCause::Kind::endRequested:
      logger::log("terminated by " + cause.detail + "; stopping tor");
      return;
    case EndCause::Kind::unreadableFrame:
      logger::log("read: " + cause.detail);
      break;
    case EndCause::Kind::outputFailed:
      logger::log("send: " + cause.detail);
      break;
    case EndCause::Kind::inputEnded:
      break;
  }
  logger::log("extension disconnected; stopping tor");
}

}  // namespace
}  // namespace velmora

int main() {
  using namespace velmora;
  platform::prepareProcess();
  const std::string given = stateDirectory();
  // As written: "rel/../state" makes "rel" first. If this fails, so does the
  // slot, and its reason is the one to tell.
  const Result<void> made = platform::makeDirectories(given);
  // Absolute once: Tor runs in its own folder.
  const std::string stateDir = absoluteOrAsIs(given);
  // Held until the process ends; the system lets it go however it ends.
  const Result<Slot> slot =
      made ? claimSlot(stateDir) : Result<Slot>(std::unexpected(made.error()));
  openLog(slot);
  logger::log(std::string("velmora-tor-helper ") + kHelperVersion + " started (pid " +
              std::to_string(platform::currentProcessId()) + ")");
  if (!slot) logger::log("no slot: " + slot.error().message());

  // Everything below lives until the process ends: main never returns, and
  // the threads use it to the last.
  SessionEnd end;
  // First, before any other thread starts, which must inherit what it sets.
  const auto watching = platform::watchEndRequests([&end](std::string_view request) {
    end.post({EndCause::Kind::endRequested, std::string(request)});
    end.awaitTorEnded(kEndRequestWait);
  });
  if (!watching) logger::log("end requests unwatched: " + watching.error().message());
  OutputWriter& sender = standardOutputWriter();
  sender.onFailure(
      [&end](const Error& error) { end.post({EndCause::Kind::outputFailed, error.message()}); });
  TorManager manager(filesOf(slot), sender, {.bundleDir = bundleDir(), .stopBound = stopBound()});
  DistributorDesk desk(filesOf(slot), sender, {.bundleDir = bundleDir(), .bound = distributorBound()});
  const Commands commands{
      .run = [&](const Request& request,
                 EventSender& replies) { runCommand(manager, desk, replies, request); },
      .isSlow = waitsLong};
  platform::StandardStream input = platform::StandardStream::input();

  const auto lane = CommandLane::start(
      [&](const Request& request) { runRequest(commands, end, request, sender); },
      startDetachedThread);
  CommandLane* const lanePointer = lane ? lane->get() : nullptr;
  // Without the lane the reading thread would start Tor and, ending with the
  // input, take it along. Without threads to spare the main thread reads
  // itself, and a failed write or an end request ends it at the next request.
  const bool readingElsewhere =
      lanePointer != nullptr && startDetachedThread([&] {
                                  serveRequests(input, commands, lanePointer, end, sender);
                                }).has_value();
  if (!readingElsewhere) serveRequests(input, commands, lanePointer, end, sender);

  const EndCause cause = end.await();
  if (lanePointer != nullptr && cause.endsInput()) (void)lanePointer->awaitIdle(kDrainBound);
  logEnd(cause);
  manager.Shutdown();
  // Exiting ends Tor by force: give it the time to shut down cleanly.
  manager.AwaitTorEnd();
  end.markTorEnded();
  logger::toNowhere();
  // Launch tasks may still run; end without tearing down what they use.
  platform::exitProcess(0);
}
