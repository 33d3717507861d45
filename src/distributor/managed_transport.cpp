#include "distributor/managed_transport.h"

#include <condition_variable>
#include <optional>
#include <string_view>
#include <utility>

#include "base/buffered_reader.h"
#include "base/duration_text.h"
#include "base/mutex.h"
#include "distributor/transport_messages.h"
#include "platform/file_system.h"

namespace velmora::distributor {
namespace {

using Clock = std::chrono::steady_clock;

// Far longer than any line of the protocol; a longer one ends the start.
constexpr std::size_t kMaxLineLength = 4096;

// Shared by the start and the thread that reads the transport's output,
// which lives on until that output ends.
struct Startup {
  Mutex mu;
  std::condition_variable changed;
  std::optional<Result<std::int64_t>> outcome GUARDED_BY(mu);
  bool outputEnded GUARDED_BY(mu) = false;
};

std::string_view withoutLineEnd(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Reads the output to its end: the lines of the start, then whatever the
// transport still prints (LOG and STATUS lines), so that it never blocks on
// a full pipe.
void readOutput(platform::File output, TransportStartup startup,
                const std::shared_ptr<Startup>& shared) {
  BufferedReader reader(output, kMaxLineLength);
  bool decided = false;
  std::string line;
  for (;;) {
    line.clear();
    auto end = reader.readLine('\n', line, kMaxLineLength);
    std::optional<Result<std::int64_t>> outcome;
    if (!end) {
      outcome = std::unexpected(Error::wrap("reading the transport's output", end.error()));
    } else if (*end == BufferedReader::LineEnd::tooLong) {
      outcome = fail("the transport printed a line longer than " + std::to_string(kMaxLineLength) +
                     " bytes");
    } else if (!decided && !line.empty()) {
      outcome = startup.feed(withoutLineEnd(line));
    }
    if (outcome && !decided) {
      decided = true;
      MutexLock lock(shared->mu);
      shared->outcome = std::move(outcome);
      shared->changed.notify_all();
    }
    if (!end || *end == BufferedReader::LineEnd::endOfStream) break;
  }
  MutexLock lock(shared->mu);
  shared->outputEnded = true;
  shared->changed.notify_all();
}

void stopAtOnce(platform::Process& process) {
  (void)process.terminate();  // fails only for a process that has ended meanwhile
  (void)process.wait();       // its status tells nothing more
}

// The SOCKS5 port, or why there is none; the process is ended on failure.
Result<std::int64_t> awaitPort(Startup& shared, platform::Process& process,
                               Clock::time_point deadline, std::chrono::milliseconds bound) {
  std::optional<Result<std::int64_t>> outcome;
  bool ended = false;
  {
    MutexLock lock(shared.mu);
    shared.changed.wait_until(lock.forWaiting(), deadline, [&]() REQUIRES(shared.mu) {
      return shared.outcome.has_value() || shared.outputEnded;
    });
    outcome = shared.outcome;
    ended = shared.outputEnded;
  }
  if (outcome && *outcome) return **outcome;
  if (outcome) {
    stopAtOnce(process);
    return std::unexpected(std::move(outcome->error()));
  }
  if (ended) {
    // Its output ends with it: the exit is at hand.
    std::optional<Result<void>> exit = process.waitUntil(deadline);
    if (!exit) {
      stopAtOnce(process);
      return fail("the transport closed its output before it was ready");
    }
    return fail("the transport ended before it was ready: " +
                (*exit ? std::string("exit status 0") : exit->error().message()));
  }
  stopAtOnce(process);
  return fail("the transport did not start within " + durationInWords(bound));
}

}  // namespace

Result<std::unique_ptr<ManagedTransport>> ManagedTransport::start(
    const ManagedTransportOptions& options) {
  if (!platform::pathExists(options.program)) {
    return fail("The " + options.transport + " transport is not installed for Velmora (missing " +
                options.program + ").");
  }
  if (auto made = platform::makeDirectories(options.stateFolder); !made) {
    return std::unexpected(std::move(made.error()));
  }
  auto input = platform::createPipe();
  if (!input) return std::unexpected(std::move(input.error()));
  auto output = platform::createPipe();
  if (!output) return std::unexpected(std::move(output.error()));

  platform::SpawnOptions command;
  command.program = options.program;
  command.environment = {
      {"TOR_PT_MANAGED_TRANSPORT_VER", "1"},
      {"TOR_PT_CLIENT_TRANSPORTS", options.transport},
      {"TOR_PT_STATE_LOCATION", options.stateFolder},
      {"TOR_PT_EXIT_ON_STDIN_CLOSE", "1"},
      // Set even when empty, which means none, so that no proxy of this
      // process's own environment reaches the transport.
      {"TOR_PT_PROXY", options.proxy},
  };
  command.stdio = {.input = &input->readEnd, .output = &output->writeEnd, .error = nullptr};
  command.hidden = true;
  auto started = platform::spawn(command);
  if (!started) {
    return std::unexpected(
        Error::wrap("could not start the " + options.transport + " transport", started.error()));
  }
  const auto deadline = Clock::now() + options.startBound;
  // The transport holds the only other ends now: its end ends the output.
  input->readEnd.close();
  output->writeEnd.close();
  std::unique_ptr<platform::Process> process = std::move(*started);

  auto shared = std::make_shared<Startup>();
  auto reading = options.startThread(
      [output = std::move(output->readEnd),
       startup = TransportStartup(options.transport, !options.proxy.empty()),
       shared]() mutable { readOutput(std::move(output), std::move(startup), shared); });
  if (!reading) {
    stopAtOnce(*process);
    return std::unexpected(std::move(reading.error()));
  }
  auto port = awaitPort(*shared, *process, deadline, options.startBound);
  if (!port) return std::unexpected(std::move(port.error()));
  return std::unique_ptr<ManagedTransport>(new ManagedTransport(
      std::move(process), std::move(input->writeEnd), *port, options.stopBound));
}

ManagedTransport::~ManagedTransport() {
  input_.close();
  if (!process_->waitUntil(Clock::now() + stopBound_)) stopAtOnce(*process_);
}

}  // namespace velmora::distributor
