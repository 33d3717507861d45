#include "tor/tor_manager.h"

#include <algorithm>

#include "base/log.h"
#include "base/path.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "tor/bundle_check.h"
#include "tor/control_port.h"
#include "tor/locations.h"
#include "tor/state_check.h"

namespace velmora {

namespace {

struct TransportUse {
  std::string transport;  // the first bridge's that needs the program
  std::string program;    // its path in the bundle
};

// The transports' programs the bridges need, each once.
std::vector<TransportUse> transportsFor(const std::string& bundle, const NetworkSettings& network) {
  std::vector<TransportUse> uses;
  for (const Bridge& bridge : network.bridges) {
    if (bridge.transport.empty()) continue;
    // Checked bridges name only transports the bundle carries.
    const TransportProgram* entry = findTransport(bridge.transport);
    if (entry == nullptr) continue;
    std::string program = transportProgramIn(bundle, entry->program);
    if (std::none_of(uses.begin(), uses.end(),
                     [&](const TransportUse& use) { return use.program == program; })) {
      uses.push_back({bridge.transport, std::move(program)});
    }
  }
  return uses;
}

}  // namespace

TorManager::TorManager(Result<SlotFiles> slot, EventSender& sender, TorManagerOptions options)
    : slot_(std::move(slot)), sender_(sender), options_(std::move(options)) {
  if (!options_.launcher) options_.launcher = systemLauncher(options_.startThread);
  if (!options_.clock) options_.clock = std::make_shared<SteadyClock>();
}

void TorManager::Start(const NetworkSettings& network) {
  if (const auto last = lastLaunch()) {
    const Launch::Snapshot now = last->snapshot();
    if (now.current && !launchSettings_->matches(network)) {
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
                         .connected = now.connected,
                         .socksPort = now.socksPort,
                         .percent = now.percent});
}

Result<void> TorManager::NewIdentity() {
  const auto last = lastLaunch();
  if (!last) return fail("Tor is not connected");
  const Launch::Snapshot now = last->snapshot();
  // Ready means launched, so there is a slot.
  if (!now.ready || !slot_) return fail("Tor is not connected");
  // A Tor without its way out would take the signal and change nothing.
  if (!now.connected) return fail("Tor has lost its connection: " + now.lostReason);
  return requestNewCircuits(now.controlPort, slot_->cookie);
}

std::string TorManager::TorVersion() {
  const std::string bundle = absoluteOrAsIs(options_.bundleDir);
  const std::string program = torBinaryIn(bundle);
  if (auto safe = checkBundle(bundle, {program}); !safe) {
    logger::log("tor --version not run: " + safe.error().message());
    return "";
  }
  return options_.launcher->version(program, options_.versionProbeLimit);
}

Result<void> TorManager::prepareLaunch(const std::string& bundle, const std::string& program,
                                       const NetworkSettings& network) {
  if (!platform::pathExists(program)) {
    return fail("Tor is not installed for Velmora (missing " + program +
                "). Re-run the Velmora Tor installer.");
  }
  if (!slot_) return std::unexpected(slot_.error());
  std::vector<std::string> used = {program};
  for (TransportUse& use : transportsFor(bundle, network)) {
    if (!platform::pathExists(use.program)) {
      return fail("The " + use.transport +
                  " transport of the bridges is not installed for Velmora (missing " + use.program +
                  ").");
    }
    used.push_back(std::move(use.program));
  }
  for (const char* geoip : {"geoip", "geoip6"}) {
    used.push_back(join(platform::kPathStyle, {bundle, "data", geoip}));
  }
  if (auto safe = checkBundle(bundle, used); !safe) return safe;
  // At every launch: the user may have changed the folder since the last.
  if (auto safe = checkStateFolder(*slot_); !safe) return safe;
  return platform::makeDirectories(slot_->dataDir);
}

Result<void> TorManager::launch(const NetworkSettings& network) {
  const std::string bundle = absoluteOrAsIs(options_.bundleDir);
  const std::string program = torBinaryIn(bundle);
  if (auto prepared = prepareLaunch(bundle, program, network); !prepared) return prepared;
  auto settings = SettingsFingerprint::of(network);
  if (!settings) return std::unexpected(std::move(settings.error()));
  if (!network.empty()) logger::log("network settings: " + describeNetworkSettings(network));
  // The Tor stopped last may still hold the data directory.
  AwaitTorEnd();
  // The helper is ending: no Tor to start, and nobody left to tell.
  if (!beginLaunching()) return {};
  const auto deadline = options_.clock->now() + options_.bootstrapTimeout;
  auto started = options_.launcher->start(program, *slot_, bundle, network);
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
                       .stopBound = options_.stopBound,
                       .stallBound = options_.stallBound,
                       .scrubTorLines = !network.bridges.empty(),
                       .sendLockObserver = options_.sendLockObserver});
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
  launchSettings_ = std::move(*settings);
  sender_.send(events::progress(0, "Starting Tor"));
  launch->settle();
  return {};
}

}  // namespace velmora
