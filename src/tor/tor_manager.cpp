#include "tor/tor_manager.h"

#include <algorithm>

#include "base/log.h"
#include "platform/system.h"
#include "tor/control_port.h"
#include "tor/locations.h"

namespace velmora {

TorManager::TorManager(Result<SlotFiles> slot, EventSender& sender, TorManagerOptions options)
    : slot_(std::move(slot)), sender_(sender), options_(std::move(options)) {
  if (!options_.launcher) options_.launcher = systemLauncher(options_.startThread);
  if (!options_.clock) options_.clock = std::make_shared<SteadyClock>();
}

void TorManager::Start(const NetworkSettings& network) {
  if (const auto last = lastLaunch()) {
    const Launch::Snapshot now = last->snapshot();
    if (now.current && network != launchNetwork_) {
      sender_.send(events::error(
          "Tor is already running with other bridge, proxy or port settings; send stop first"));
      return;
    }
    if (now.current) {
      sender_.send(now.ready ? events::ready(now.socksPort)
                             : events::progress(now.percent, "Starting"));
      return;
    }
  }
  auto launched = launch(network);
  endLaunching();
  if (!launched) {
    logger::log("start failed: " + launched.error().message());
    sender_.send(events::error(launched.error().message()));
  }
}

void TorManager::Stop() {
  if (const auto last = lastLaunch()) last->stop();
}

void TorManager::Shutdown() {
  std::shared_ptr<Launch> last;
  {
    MutexLock lock(mu_);
    shutDown_ = true;
    launchMade_.wait(lock.forWaiting(), [&]() REQUIRES(mu_) { return !launching_; });
    last = launch_;
  }
  if (last) last->stop();
}

void TorManager::AwaitTorEnd() {
  if (const auto last = lastLaunch()) last->awaitEnd(options_.clock->now() + options_.stopBound);
}

std::shared_ptr<Launch> TorManager::lastLaunch() {
  MutexLock lock(mu_);
  return launch_;
}

bool TorManager::beginLaunching() {
  MutexLock lock(mu_);
  if (shutDown_) return false;
  launching_ = true;
  return true;
}

void TorManager::endLaunching() {
  MutexLock lock(mu_);
  launching_ = false;
  launchMade_.notify_all();
}

Event TorManager::Status() {
  const auto last = lastLaunch();
  if (!last) return events::status({});
  const Launch::Snapshot now = last->snapshot();
  return events::status({.running = now.current,
                         .ready = now.ready,
                         .socksPort = now.socksPort,
                         .percent = now.percent});
}

Result<void> TorManager::NewIdentity() {
  const auto last = lastLaunch();
  if (!last) return fail("Tor is not connected");
  const Launch::Snapshot now = last->snapshot();
  // Ready means launched, so there is a slot.
  if (!now.ready || !slot_) return fail("Tor is not connected");
  return requestNewCircuits(now.controlPort, slot_->cookie);
}

std::string TorManager::TorVersion() {
  return options_.launcher->version(torBinaryIn(options_.bundleDir), options_.versionProbeLimit);
}

Result<void> TorManager::checkTransportsInstalled(const NetworkSettings& network) {
  for (const Bridge& bridge : network.bridges) {
    if (bridge.transport.empty()) continue;
    const auto entry =
        std::find_if(std::begin(kTransportPrograms), std::end(kTransportPrograms),
                     [&](const TransportProgram& t) { return t.transport == bridge.transport; });
    const std::string program =
        absoluteOrAsIs(transportProgramIn(options_.bundleDir, entry->program));
    if (!options_.launcher->exists(program)) {
      return fail("The " + bridge.transport +
                  " transport of the bridges is not installed for Velmora (missing " + program +
                  ").");
    }
  }
  return {};
}

Result<void> TorManager::launch(const NetworkSettings& network) {
  const std::string program = absoluteOrAsIs(torBinaryIn(options_.bundleDir));
  if (!options_.launcher->exists(program)) {
    return fail("Tor is not installed for Velmora (missing " + program +
                "). Re-run the Velmora Tor installer.");
  }
  if (!slot_) return std::unexpected(slot_.error());
  if (auto installed = checkTransportsInstalled(network); !installed) return installed;
  if (!network.empty()) logger::log("network settings: " + describeNetworkSettings(network));
  // The Tor stopped last may still hold the data directory.
  AwaitTorEnd();
  // The helper is ending: no Tor to start, and nobody left to tell.
  if (!beginLaunching()) return {};
  const auto deadline = options_.clock->now() + options_.bootstrapTimeout;
  auto started =
      options_.launcher->start(program, *slot_, absoluteOrAsIs(options_.bundleDir), network);
  if (!started) return std::unexpected(started.error());
  const std::string startedLine = "tor pid " + std::to_string(started->process->pid()) + " socks " +
                                  std::to_string(started->socksPort) + " control " +
                                  std::to_string(started->controlPort);
  auto launch = std::make_shared<Launch>(
      std::move(*started),
      Launch::Settings{.sender = &sender_,
                       .clock = options_.clock,
                       .deadline = deadline,
                       .timeout = options_.bootstrapTimeout,
                       .cookiePath = slot_->cookie,
                       .stopBound = options_.stopBound});
  // The tasks start before anything is recorded or sent, and work only once
  // the launch is settled: a launch without its tasks stops its Tor and fails.
  if (auto tasks = launch->startTasks(options_.startThread); !tasks) {
    launch->abandon();
    return tasks;
  }
  logger::log(startedLine);
  {
    MutexLock lock(mu_);
    launch_ = launch;
  }
  launchNetwork_ = network;
  sender_.send(events::progress(0, "Starting Tor"));
  launch->settle();
  return {};
}

}  // namespace velmora
