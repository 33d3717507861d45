// The launcher of real Tor processes: free ports, the command line, the
// output pipe, and the version probe.

#include "base/path.h"
#include "platform/child_process.h"
#include "platform/file.h"
#include "platform/secrets.h"
#include "platform/system.h"
#include "platform/this_process.h"
#include "tor/control_port.h"
#include "tor/event_subscription.h"
#include "tor/free_port.h"
#include "tor/tor_arguments.h"
#include "tor/tor_launcher.h"
#include "tor/version_probe.h"

namespace velmora {
namespace {

using platform::kPathStyle;

class SystemTor final : public TorProcess {
 public:
  SystemTor(std::unique_ptr<platform::Process> process, platform::File output,
            std::int64_t controlPort)
      : process_(std::move(process)), output_(std::move(output)), controlPort_(controlPort) {}

  std::int64_t pid() const override { return process_->pid(); }
  Result<std::size_t> readOutput(std::span<char> buffer) override { return output_.read(buffer); }
  void closeOutput() override { output_.close(); }
  Result<void> wait() override { return process_->wait(); }
  Result<void> askToShutDown(const std::string& cookiePath,
                             std::chrono::milliseconds limit) override {
    return requestShutdown(controlPort_, cookiePath, limit);
  }
  Result<std::unique_ptr<EventSubscription>> subscribeToEvents(
      const std::string& cookiePath, std::chrono::milliseconds limit) override {
    return velmora::subscribeToEvents(controlPort_, cookiePath, limit);
  }
  Result<void> terminate() override { return process_->terminate(); }

 private:
  const std::unique_ptr<platform::Process> process_;
  platform::File output_;
  const std::int64_t controlPort_;
};

// Tor's standard input: the read end of a pipe that a thread of its own
// fills with `text` and then closes; not open for "". The text may be larger
// than the pipe's buffer (4 KB on Windows), and Tor reads it only once it
// runs, so nothing but that thread ever waits for Tor to read. Should Tor not
// start, or end before reading, the read end closes and the write fails:
// there is no one left to tell.
Result<platform::File> inputFedWith(const std::string& text, const ThreadStarter& startThread) {
  if (text.empty()) return platform::File();
  auto pipe = platform::createPipe();
  if (!pipe) return std::unexpected(pipe.error());
  // The text holds the bridge lines and the proxy's credentials: wiped once written.
  auto started = startThread(
      [writeEnd = std::move(pipe->writeEnd), input = std::string(text)]() mutable {
        (void)writeEnd.writeAll(input);
        writeEnd.close();
        platform::wipe(input);
      });
  if (!started) return std::unexpected(started.error());
  return std::move(pipe->readEnd);
}

class SystemLauncher final : public TorLauncher {
 public:
  explicit SystemLauncher(ThreadStarter startThread) : startThread_(std::move(startThread)) {}

  Result<StartedTor> start(const std::string& program, const SlotFiles& files,
                           const std::string& bundleDir, const NetworkSettings& network) override {
    // The SOCKS port stays taken while the control port is chosen, so the two
    // always differ; both are let go just before Tor starts.
    auto socks = freePort();
    if (!socks) return std::unexpected(socks.error());
    auto control = freePort();
    if (!control) return std::unexpected(control.error());

    platform::SpawnOptions command;
    command.program = program;
    TorCommand tor = torCommand({.files = files,
                                 .bundleDir = bundleDir,
                                 .socksPort = socks->number,
                                 .controlPort = control->number,
                                 .ownerPid = platform::currentProcessId(),
                                 .network = network});
    command.args = std::move(tor.arguments);
    command.workingDirectory = directoryPart(kPathStyle, program);
    command.hidden = true;

    auto input = inputFedWith(tor.input, startThread_);
    platform::wipe(tor.input);
    if (!input) return std::unexpected(input.error());
    auto pipe = platform::createPipe();
    if (!pipe) return std::unexpected(pipe.error());
    command.stdio = {.input = input->isOpen() ? &*input : nullptr,
                     .output = &pipe->writeEnd,
                     .error = &pipe->writeEnd};
    socks->holder.reset();
    control->holder.reset();
    auto started = platform::spawn(command);
    if (!started) return std::unexpected(Error::wrap("could not start tor", started.error()));
    // Tor is now the only writer: the read end sees end-of-stream when it ends.
    pipe->writeEnd.close();
    return StartedTor{std::make_unique<SystemTor>(std::move(*started), std::move(pipe->readEnd),
                                                  control->number),
                      socks->number, control->number};
  }

  std::string version(const std::string& program, std::chrono::milliseconds limit) override {
    return probeTorVersion(program, limit, startThread_);
  }

 private:
  const ThreadStarter startThread_;
};

}  // namespace

std::shared_ptr<TorLauncher> systemLauncher(ThreadStarter startThread) {
  return std::make_shared<SystemLauncher>(std::move(startThread));
}

}  // namespace velmora
