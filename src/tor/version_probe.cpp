#include "tor/version_probe.h"

#include <condition_variable>
#include <memory>

#include "base/mutex.h"
#include "platform/child_process.h"
#include "platform/file.h"
#include "tor/version_line.h"

namespace velmora {
namespace {

// The most of `tor --version` that is kept. Tor prints a few hundred bytes;
// a program that prints more is not a Tor to trust, and is not waited for.
constexpr std::size_t kMaxVersionOutput = 4096;

// Shared with the probe's threads, which may outlive the call after a time-out.
struct Probe {
  Mutex mu;
  std::condition_variable changed;
  int running GUARDED_BY(mu) = 3;  // stdout reader, stderr drainer, waiter
  // What the stdout reader collected, handed over once it is done.
  std::string output GUARDED_BY(mu);
  bool outputComplete GUARDED_BY(mu) = false;
  bool outputTooLong GUARDED_BY(mu) = false;
  std::optional<Result<void>> exit GUARDED_BY(mu);

  void finished() EXCLUDES(mu) {
    MutexLock lock(mu);
    --running;
    changed.notify_all();
  }
};

enum class Drained { toTheEnd, failed, tooLong };

// Reads the stream to its end, keeping at most `limit` bytes in `keep`.
Drained drain(platform::File& file, std::string* keep, std::size_t limit = 0) {
  char buffer[4096];
  for (;;) {
    auto n = file.read(buffer);
    if (!n) return Drained::failed;
    if (*n == 0) return Drained::toTheEnd;
    if (!keep) continue;
    if (*n > limit - keep->size()) return Drained::tooLong;
    keep->append(buffer, *n);
  }
}

}  // namespace

std::string probeTorVersion(const std::string& torBinary, std::chrono::milliseconds limit,
                            const ThreadStarter& startThread) {
  auto out = platform::createPipe();
  auto err = platform::createPipe();
  if (!out || !err) return "";

  platform::SpawnOptions command;
  command.program = torBinary;
  command.args = {"--version"};
  command.stdio = {.input = nullptr, .output = &out->writeEnd, .error = &err->writeEnd};
  command.hidden = true;
  auto started = platform::spawn(command);
  if (!started) return "";
  out->writeEnd.close();
  err->writeEnd.close();
  std::shared_ptr<platform::Process> process = std::move(*started);

  auto probe = std::make_shared<Probe>();
  // std::function copies what it holds; the pipes' ends can only be shared.
  auto output = std::make_shared<platform::File>(std::move(out->readEnd));
  auto errors = std::make_shared<platform::File>(std::move(err->readEnd));
  Result<void> tasks = startThread([probe, output] {
    std::string collected;
    const Drained drained = drain(*output, &collected, kMaxVersionOutput);
    {
      MutexLock lock(probe->mu);
      probe->output = std::move(collected);
      probe->outputComplete = drained == Drained::toTheEnd;
      probe->outputTooLong = drained == Drained::tooLong;
    }
    probe->finished();
  });
  // Standard error is thrown away, but read, so that it can never fill up.
  if (tasks) {
    tasks = startThread([probe, errors] {
      drain(*errors, nullptr);
      probe->finished();
    });
  }
  if (tasks) {
    tasks = startThread([probe, process] {
      Result<void> exit = process->wait();
      {
        MutexLock lock(probe->mu);
        probe->exit = std::move(exit);
      }
      probe->finished();
    });
  }
  if (!tasks) {
    (void)process->terminate();  // the readers that did start see their pipes end
    return "";
  }

  MutexLock lock(probe->mu);
  // Too much output fails the probe at once; the rest is never read.
  if (!probe->changed.wait_for(
          lock.forWaiting(), limit,
          [&]() REQUIRES(probe->mu) { return probe->running == 0 || probe->outputTooLong; }) ||
      probe->outputTooLong) {
    lock.unlock();
    (void)process->terminate();  // it fails only for a probe that has ended meanwhile
    return "";
  }
  if (!*probe->exit || !probe->outputComplete) return "";
  const auto version = matchTorVersion(probe->output);
  return version ? std::string(*version) : "";
}

}  // namespace velmora
