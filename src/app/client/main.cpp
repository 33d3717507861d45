// velmora-tor-client: a person's front end to a native-messaging host. Starts
// the host as a browser does, sends it commands from the command line or typed
// one per line, prints every event it sends, and ends with the host.

#include <expected>
#include <string>
#include <vector>

#include "app/client/host.h"
#include "app/client/options.h"
#include "app/client/printer.h"
#include "base/buffered_reader.h"
#include "base/path.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "platform/this_process.h"

namespace velmora::client {
namespace {

// How long the host may take to exit once its input is closed.
constexpr std::chrono::seconds kExitLimit{30};

using platform::kPathStyle;

std::string defaultHost() {
  const std::string name = "velmora-tor-helper" + std::string(platform::kExecutableSuffix);
  auto self = platform::executablePath();
  return self ? join(kPathStyle, {directoryPart(kPathStyle, *self), name}) : name;
}

// A step that went wrong, and whether the host can take more.
struct StepFailure {
  Error error;
  bool hostStoppedReading = false;
};

// Sends one step and waits for its event, if it names one.
std::expected<void, StepFailure> run(Host& host, Printer& printer, const Step& step,
                                     std::chrono::seconds limit) {
  const std::size_t before = host.received();
  // Shown first: the host may answer before send() returns.
  printer.sending(step.request);
  if (auto sent = host.send(step.request); !sent) {
    return std::unexpected(StepFailure{.error = sent.error(), .hostStoppedReading = true});
  }
  if (step.waitFor.empty()) return {};
  if (auto waited = host.waitFor(step.waitFor, before, limit); !waited) {
    return std::unexpected(StepFailure{.error = waited.error()});
  }
  return {};
}

// The steps of the command line; true when all went well.
bool runGiven(Host& host, Printer& printer, const ClientOptions& options) {
  for (const Step& step : options.steps) {
    if (auto done = run(host, printer, step, options.waitLimit); !done) {
      printer.problem(done.error().error.message());
      return false;
    }
  }
  return true;
}

// Commands typed one per line until the input ends; true when all went well.
bool runTyped(Host& host, Printer& printer, const ClientOptions& options) {
  platform::StandardStream standardInput = platform::StandardStream::input();
  if (platform::isTerminal(standardInput)) {
    printer.report("Commands, one per line: start, status, version, newIdentity, stop, or JSON.");
    printer.report(
        "--wait-for EVENT after a command waits for that event. Ctrl-D (Ctrl-Z Enter on Windows) "
        "ends.");
  }
  BufferedReader input(standardInput, 4096);
  bool allWell = true;
  for (;;) {
    std::string line;
    auto got = input.readUntil('\n', line);
    if (!got) {
      printer.problem(got.error().message());
      return false;
    }
    if (!*got && line.empty()) return allWell;
    auto steps = parseLine(line);
    if (!steps) {
      printer.problem(steps.error().message());
      allWell = false;
    }
    for (const Step& step : steps.value_or(std::vector<Step>{})) {
      if (auto done = run(host, printer, step, options.waitLimit); !done) {
        printer.problem(done.error().error.message());
        // Nothing more can be sent once the host stopped reading.
        if (done.error().hostStoppedReading) return false;
        allWell = false;
      }
    }
    if (!*got) return allWell;
  }
}

int clientMain(const std::vector<std::string>& args) {
  auto options = parseArguments(args);
  if (!options) {
    (void)platform::StandardStream::error().writeAll(
        "velmora-tor-client: " + options.error().message() + "\n\n" + usage());
    return 2;
  }
  if (options->help) {
    (void)platform::StandardStream::output().writeAll(usage());
    return 0;
  }
  const bool terminal = platform::isTerminal(platform::StandardStream::output());
  const bool human =
      options->form == OutputForm::human || (options->form == OutputForm::automatic && terminal);
  auto printer = std::make_shared<Printer>(human, terminal);

  const std::string program = options->host.empty() ? defaultHost() : options->host;
  auto host = Host::start(program, printer);
  if (!host) {
    printer->problem(host.error().message());
    return 1;
  }
  const bool allWell = options->steps.empty() ? runTyped(*host, *printer, *options)
                                              : runGiven(*host, *printer, *options);
  const Result<void> exit = host->finish(kExitLimit);
  printer->finish();
  const std::string name = baseName(kPathStyle, program);
  if (!exit) {
    printer->problem(name + " ended: " + exit.error().message());
    return 1;
  }
  printer->report(name + " exited with status 0");
  return allWell ? 0 : 1;
}

}  // namespace
}  // namespace velmora::client

int main(int argc, char** argv) {
  velmora::platform::prepareProcess();
  // The reader and waiter threads may still run: end without tearing down what they use.
  velmora::platform::exitProcess(
      velmora::client::clientMain(velmora::platform::programArguments(argc, argv)));
}
