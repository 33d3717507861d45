#include "platform/run_to_end.h"

#include <condition_variable>
#include <memory>

#include "base/mutex.h"
#include "platform/child_process.h"
#include "platform/file.h"

namespace velmora::platform {
namespace {

// How long the readers of a program terminated at the limit still have to
// hand over what it wrote before: its end closes their pipes at once.
constexpr std::chrono::seconds kAfterTermination{1};

// Shared with the threads of a run, which may outlive it.
struct Collected {
  Mutex mu;
  std::condition_variable changed;
  int reading GUARDED_BY(mu) = 0;  // readers not done yet
  std::string output GUARDED_BY(mu);
  std::string errors GUARDED_BY(mu);
  std::optional<Error> failure GUARDED_BY(mu);
  bool outputTooLong GUARDED_BY(mu) = false;
};

enum class Kept { output, errors, nothing };

// Reads the stream to its end and hands over what it kept. Beyond `max`
// bytes it stops and terminates the process, if that still exists.
void collect(File stream, Kept kept, std::size_t max, const std::shared_ptr<Collected>& collected,
             const std::weak_ptr<Process>& process) {
  std::string text;
  std::optional<Error> failure;
  bool tooLong = false;
  char buffer[4096];
  for (;;) {
    auto n = stream.read(buffer);
    if (!n) {
      failure = std::move(n.error());
      break;
    }
    if (*n == 0) break;
    if (kept == Kept::nothing) continue;
    if (*n > max - text.size()) {
      tooLong = true;
      break;
    }
    text.append(buffer, *n);
  }
  if (tooLong) {
    if (const auto running = process.lock()) (void)running->terminate();
  }
  MutexLock lock(collected->mu);
  if (kept == Kept::output) collected->output = std::move(text);
  if (kept == Kept::errors) collected->errors = std::move(text);
  if (failure && !collected->failure) collected->failure = std::move(failure);
  collected->outputTooLong = collected->outputTooLong || tooLong;
  --collected->reading;
  collected->changed.notify_all();
}

}  // namespace

Result<RunOutcome> runToEnd(const RunCommand& command, const ThreadStarter& startThread) {
  auto out = createPipe();
  if (!out) return std::unexpected(std::move(out.error()));
  std::optional<Pipe> err;
  if (command.errors != ErrorStream::withOutput) {
    auto pipe = createPipe();
    if (!pipe) return std::unexpected(std::move(pipe.error()));
    err = std::move(*pipe);
  }
  std::optional<Pipe> in;
  if (command.input) {
    auto pipe = createPipe();
    if (!pipe) return std::unexpected(std::move(pipe.error()));
    in = std::move(*pipe);
  }

  SpawnOptions options;
  options.program = command.program;
  options.args = command.args;
  options.workingDirectory = command.workingDirectory;
  options.environment = command.environment;
  options.stdio = {.input = in ? &in->readEnd : nullptr,
                   .output = &out->writeEnd,
                   .error = err ? &err->writeEnd : &out->writeEnd};
  options.hidden = command.hidden;
  auto started = spawn(options);
  if (!started) return std::unexpected(std::move(started.error()));
  const auto deadline = std::chrono::steady_clock::now() + command.limit;
  // The child holds the only other ends now: its end ends the reads.
  out->writeEnd.close();
  if (err) err->writeEnd.close();
  if (in) in->readEnd.close();
  std::shared_ptr<Process> process = std::move(*started);

  auto collected = std::make_shared<Collected>();
  {
    MutexLock lock(collected->mu);
    collected->reading = err ? 2 : 1;
  }
  Result<void> threads = startThread([output = std::move(out->readEnd), max = command.maxOutput,
                                      collected, weak = std::weak_ptr(process)]() mutable {
    collect(std::move(output), Kept::output, max, collected, weak);
  });
  if (threads && err) {
    const Kept kept = command.errors == ErrorStream::apart ? Kept::errors : Kept::nothing;
    threads = startThread([errors = std::move(err->readEnd), kept, collected]() mutable {
      collect(std::move(errors), kept, std::numeric_limits<std::size_t>::max(), collected, {});
    });
  }
  if (threads && in) {
    // Apart from the readers: a program that reads nothing must not hold them.
    threads = startThread([input = std::move(in->writeEnd), text = *command.input]() mutable {
      (void)input.writeAll(text);
      input.close();
    });
  }
  if (!threads) {
    (void)process->terminate();  // the readers that did start see their pipes end
    return std::unexpected(std::move(threads.error()));
  }

  RunOutcome outcome;
  std::optional<Result<void>> exit = process->waitUntil(deadline);
  if (!exit) {
    (void)process->terminate();  // it fails only for a program that has ended meanwhile
    exit = process->wait();
    outcome.terminatedAtLimit = true;
  }
  outcome.exit = std::move(*exit);
  // Whatever the program started ends with it (its process group, its job).
  process.reset();

  const auto readersDeadline =
      outcome.terminatedAtLimit ? std::chrono::steady_clock::now() + kAfterTermination : deadline;
  MutexLock lock(collected->mu);
  if (!collected->changed.wait_until(
          lock.forWaiting(), readersDeadline,
          [&]() REQUIRES(collected->mu) { return collected->reading == 0; })) {
    outcome.terminatedAtLimit = true;
  }
  if (collected->failure) return std::unexpected(*collected->failure);
  outcome.output = std::move(collected->output);
  outcome.errors = std::move(collected->errors);
  outcome.outputTooLong = collected->outputTooLong;
  return outcome;
}

}  // namespace velmora::platform
