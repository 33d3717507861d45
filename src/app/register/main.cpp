// velmora-tor-register: registers the helper as the native-messaging host
// org.velmora.tor_helper with the browsers of this machine, removes it again,
// or tells where it stands.

#include "app/register/actions.h"
#include "app/register/arguments.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "platform/this_process.h"

namespace {

using namespace velmora;

registration::SystemFacts systemFacts() {
  return {.system = platform::kSystemKind,
          .home = platform::homeDirectory(),
          .xdgConfigHome = platform::environmentValue("XDG_CONFIG_HOME"),
          .chromeConfigHome = platform::environmentValue("CHROME_CONFIG_HOME"),
          .localAppData = platform::environmentValue("LOCALAPPDATA"),
          .appData = platform::environmentValue("APPDATA")};
}

void print(platform::StandardStream stream, const std::string& text) {
  if (!text.empty()) (void)stream.writeAll(text);  // nowhere left to report a failure
}

}  // namespace

int main(int argc, char** argv) {
  platform::prepareProcess();
  platform::useUtf8Console();
  registration::Outcome outcome;
  auto options = registration::parseArguments(platform::programArguments(argc, argv));
  if (!options) {
    outcome.err = "velmora-tor-register: " + options.error().message() +
                  "\nRun velmora-tor-register --help for the usage.\n";
    outcome.status = registration::kExitBadInput;
  } else {
    auto self = platform::executablePath();
    outcome = registration::runAction(*options, systemFacts(), self ? *self : std::string());
  }
  print(platform::StandardStream::output(), outcome.out);
  print(platform::StandardStream::error(), outcome.err);
  return outcome.status;
}
