#include "app/client/host.h"

#include <condition_variable>
#include <optional>
#include <vector>

#include "base/buffered_reader.h"
#include "base/mutex.h"
#include "channel/event_decoder.h"
#include "channel/frame.h"
#include "platform/child_process.h"

namespace velmora::client {

struct HostState {
  explicit HostState(std::shared_ptr<Printer> p) : printer(std::move(p)) {}

  const std::shared_ptr<Printer> printer;

  Mutex mu;
  std::condition_variable changed;
  std::vector<std::string> names GUARDED_BY(mu);  // each event's "event", "" if none
  bool outputEnded GUARDED_BY(mu) = false;
};

namespace {

// The most a browser accepts from a host in one message.
constexpr std::uint32_t kMaxEventSize = 1024 * 1024;

std::string nameOf(std::string_view body) {
  const Result<Event> event = decodeEvent(body);
  if (!event) return "";
  const auto it = event->find("event");
  if (it == event->end()) return "";
  const auto* name = std::get_if<std::string>(&it->second);
  return name ? *name : "";
}

void readEvents(std::shared_ptr<HostState> state, platform::File output) {
  BufferedReader input(output, 65536);
  for (;;) {
    auto body = readFrame(input, kMaxEventSize);
    if (!body) {
      if (body.error().kind != ReadFailure::Kind::endOfInput) {
        state->printer->problem("reading the host's output: " + body.error().error.message());
      }
      break;
    }
    state->printer->event(*body);
    MutexLock lock(state->mu);
    state->names.push_back(nameOf(*body));
    state->changed.notify_all();
  }
  MutexLock lock(state->mu);
  state->outputEnded = true;
  state->changed.notify_all();
}

std::string seconds(std::chrono::seconds limit) { return std::to_string(limit.count()) + " s"; }

}  // namespace

Result<Host> Host::start(const std::string& program, std::shared_ptr<Printer> printer,
                         const ThreadStarter& startThread) {
  auto toHost = platform::createPipe();
  if (!toHost) return std::unexpected(toHost.error());
  auto fromHost = platform::createPipe();
  if (!fromHost) return std::unexpected(fromHost.error());
  const platform::StandardStream ownError = platform::StandardStream::error();
  platform::SpawnOptions options;
  options.program = program;
  options.stdio = {.input = &toHost->readEnd,
                   .output = &fromHost->writeEnd,
                   .error = ownError.isOpen() ? &ownError : nullptr};
  auto started = platform::spawn(options);
  if (!started) return std::unexpected(Error::wrap("could not start " + program, started.error()));
  // The host now holds the only other ends: its exit ends our reads and writes.
  toHost->readEnd.close();
  fromHost->writeEnd.close();

  auto state = std::make_shared<HostState>(std::move(printer));
  Result<void> reader = startThread([state, output = std::move(fromHost->readEnd)]() mutable {
    readEvents(state, std::move(output));
  });
  // Without its reader the host is ended with its Process object, here.
  if (!reader) return std::unexpected(reader.error());
  return Host(std::move(toHost->writeEnd), std::move(*started), std::move(state));
}

Result<void> Host::send(std::string_view request) {
  if (auto written = input_.writeAll(frameOf(request)); !written) {
    return std::unexpected(Error::wrap("could not send to the host", written.error()));
  }
  return {};
}

std::size_t Host::received() const {
  MutexLock lock(state_->mu);
  return state_->names.size();
}

Result<void> Host::waitFor(const std::string& name, std::size_t after, std::chrono::seconds limit) {
  MutexLock lock(state_->mu);
  std::size_t next = after;
  std::optional<Result<void>> outcome;
  auto decided = [&]() REQUIRES(state_->mu) {
    for (; next < state_->names.size() && !outcome; ++next) {
      if (state_->names[next] == name) {
        outcome = Result<void>{};
      } else if (state_->names[next] == "error") {
        outcome = fail("an error event came instead of " + name);
      }
    }
    if (!outcome && state_->outputEnded) {
      outcome = fail("the host's output ended before " + name);
    }
    return outcome.has_value();
  };
  if (!state_->changed.wait_for(lock.forWaiting(), limit, decided)) {
    return fail("no " + name + " event within " + seconds(limit));
  }
  return *outcome;
}

Result<void> Host::finish(std::chrono::seconds limit) {
  input_.close();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<Result<void>> exit = process_->waitUntil(deadline);
  if (!exit) {
    (void)process_->terminate();  // fails only for a host that has ended
    (void)process_->wait();
    return fail("the host was still running " + seconds(limit) +
                " after its input closed; it was terminated");
  }
  MutexLock lock(state_->mu);
  if (!state_->changed.wait_until(lock.forWaiting(), deadline,
                                  [&]() REQUIRES(state_->mu) { return state_->outputEnded; })) {
    return fail("the host exited, but its output was still open " + seconds(limit) + " later");
  }
  return *exit;
}

}  // namespace velmora::client
