#include "tor/tor_manager.h"

#include "base/log.h"
#include "base/path.h"
#include "tor/control_port.h"
#include "tor/launch_state.h"
#include "tor/locations.h"
#include "tor/tor_arguments.h"
#include "tor/version_probe.h"

namespace velmora {

using platform::kPathStyle;

TorManager::TorManager(std::string stateDir, TorManagerOptions options)
    : stateDir_(std::move(stateDir)), options_(std::move(options)) {}

std::shared_ptr<TorManager> newTorManager(std::string stateDir, TorManagerOptions options) {
  return std::make_shared<TorManager>(std::move(stateDir), std::move(options));
}

void TorManager::Start() {
  Event reply;
  {
    std::lock_guard lock(mu_);
    if (cmd_) {
      if (ready_) {
        reply = {{"event", "ready"}, {"socksPort", socksPort_}};
      } else {
        reply = {{"event", "progress"}, {"percent", percent_}, {"summary", "Starting"}};
      }
    }
  }
  if (!reply.empty()) {
    options_.send(reply);
    return;
  }
  if (auto launched = launch(); !launched) {
    logger::log("start failed: " + launched.error().message());
    options_.send({{"event", "error"}, {"message", launched.error().message()}});
  }
}

void TorManager::Stop() { stopRecorded(nullptr); }

void TorManager::stopRecorded(const Process* own) {
  std::shared_ptr<Process> process;
  {
    std::lock_guard lock(mu_);
    if (own != nullptr && cmd_.get() != own) return;
    process = std::move(cmd_);
    cmd_.reset();
    ready_ = false;
  }
  if (!process) return;
  (void)process->terminate();  // a process that already ended changes nothing
  logger::log("tor stopped");
}

Event TorManager::Status() {
  std::lock_guard lock(mu_);
  return {{"event", "status"},
          {"running", cmd_ != nullptr},
          {"ready", ready_},
          {"socksPort", socksPort_},
          {"percent", percent_}};
}

Result<void> TorManager::NewIdentity() {
  std::int64_t controlPort;
  bool ready;
  {
    std::lock_guard lock(mu_);
    controlPort = controlPort_;
    ready = ready_;
  }
  if (!ready) return fail("Tor is not connected");
  // Absolute like the path Tor was given, though both resolve the same here.
  const std::string cookie = join(kPathStyle, {absoluteOrAsIs(stateDir_), "control_auth_cookie"});
  return requestNewCircuits(controlPort, cookie);
}

std::string TorManager::TorVersion() {
  return probeTorVersion(torBinary(), options_.versionProbeLimit, options_.startThread);
}

Result<void> TorManager::launch() {
  const std::string program = absoluteOrAsIs(torBinary());
  if (!platform::statPath(program)) {
    return fail("Tor is not installed for Velmora (missing " + program +
                "). Re-run the Velmora Tor installer.");
  }
  // The SOCKS port stays taken while the control port is chosen, so the two
  // always differ; both are let go just before Tor starts.
  auto socks = freePort();
  if (!socks) return std::unexpected(socks.error());
  auto control = freePort();
  if (!control) return std::unexpected(control.error());
  const std::int64_t socksPort = socks->number;
  const std::int64_t controlPort = control->number;
  const std::string stateDir = absoluteOrAsIs(stateDir_);
  if (auto made = platform::makeDirectories(join(kPathStyle, {stateDir, "data"})); !made) {
    return std::unexpected(made.error());
  }

  platform::SpawnOptions command;
  command.program = program;
  command.args = torArguments({.stateDir = stateDir,
                               .bundleDir = absoluteOrAsIs(bundleDir()),
                               .socksPort = socksPort,
                               .controlPort = controlPort,
                               .ownerPid = platform::currentProcessId()});
  command.workingDirectory = directoryPart(kPathStyle, program);
  hideWindow(command);

  auto pipe = platform::createPipe();
  if (!pipe) return std::unexpected(pipe.error());
  command.stdio = {.input = nullptr, .output = &pipe->writeEnd, .error = &pipe->writeEnd};
  socks->holder.reset();
  control->holder.reset();
  auto started = platform::spawn(command);
  if (!started) return std::unexpected(Error::wrap("could not start tor", started.error()));
  // Tor is now the only writer: the read end sees end-of-stream when it ends.
  pipe->writeEnd.close();
  std::shared_ptr<Process> process = std::move(*started);

  auto state = std::make_shared<LaunchState>(process);
  if (auto tasks = startTasks(state, std::move(pipe->readEnd), socksPort); !tasks) {
    (void)process->terminate();
    state->settle(false);
    return tasks;
  }

  logger::log("tor pid " + std::to_string(process->pid()) + " socks " +
              std::to_string(socksPort) + " control " + std::to_string(controlPort));
  {
    std::lock_guard lock(mu_);
    cmd_ = process;
    socksPort_ = socksPort;
    controlPort_ = controlPort;
    percent_ = 0;
    ready_ = false;
  }
  options_.send({{"event", "progress"}, {"percent", std::int64_t{0}}, {"summary", "Starting Tor"}});
  state->settle(true);
  return {};
}

Result<void> TorManager::startTasks(const std::shared_ptr<LaunchState>& launch,
                                    platform::File output, std::int64_t socksPort) {
  auto self = shared_from_this();
  // std::function copies what it holds; the pipe's end can only be shared.
  auto pipe = std::make_shared<platform::File>(std::move(output));
  if (auto started = options_.startThread([launch] { waitForExit(launch); }); !started) {
    return started;
  }
  if (auto started = options_.startThread([self, launch] { self->watchExit(launch); }); !started) {
    return started;
  }
  return options_.startThread(
      [self, launch, pipe, socksPort] { self->readOutput(launch, std::move(*pipe), socksPort); });
}

bool TorManager::recordPercent(const Process* own, std::int64_t percent) {
  std::lock_guard lock(mu_);
  if (cmd_.get() != own) return false;
  percent_ = percent;
  return true;
}

bool TorManager::recordReady(const Process* own) {
  std::lock_guard lock(mu_);
  if (cmd_.get() != own) return false;
  ready_ = true;
  return true;
}

bool TorManager::forgetIfRecorded(const Process* own) {
  std::lock_guard lock(mu_);
  if (cmd_.get() != own) return false;
  cmd_.reset();
  ready_ = false;
  return true;
}

}  // namespace velmora
