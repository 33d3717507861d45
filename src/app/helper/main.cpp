// velmora-tor-helper: the Velmora extension's native-messaging host. Reads
// framed requests on stdin until the extension goes away, supervises Tor,
// and answers with framed events on stdout.

#include <memory>

#include "app/helper/commands.h"
#include "base/buffered_reader.h"
#include "base/log.h"
#include "base/path.h"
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
  const std::string stateDir = stateDirectory();
  openLog(stateDir);
  logger::log(std::string("velmora-tor-helper ") + kHelperVersion + " started (pid " +
              std::to_string(platform::currentProcessId()) + ")");
  EventSender& sender = standardOutputWriter();
  TorManager manager(stateDir, sender, {.bundleDir = bundleDir()});

  serve(manager, sender);

  logger::log("extension disconnected; stopping tor");
  manager.Stop();
  logger::toNowhere();
  // Launch tasks may still run; end without tearing down what they use.
  platform::exitProcess(0);
}
