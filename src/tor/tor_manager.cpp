/*
 * Carries out the commands on Tor: starting it with given settings or by trying several ways,
 * stopping it, and reporting on it. Both kinds of start go through launch(), which checks the
 * files, waits for the previous Tor, starts the new one and records it in launch_. Automatic tries
 * run on a worker thread and talk to the commands through a TriesGate, held in tries_ until
 * releaseTries() clears it. The mutex mu_ guards these shared fields, and a caller of launch()
 * must call endLaunching() afterwards, or Shutdown() would wait forever.
 */
#include "tor/tor_manager.h"

#include <algorithm>

#include "base/log.h"
#include "base/path.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "tor/builtin_bridges.h"
#include "tor/bundle_check.h"
#include "tor/connection_ways.h"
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
    // Two bridges whose transports share a program yield one entry. It keeps the first bridge's
    // transport name, which prepareLaunch() puts in its error when the program is missing.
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
  // The defaults are filled in on the members, since the parameters have been moved from by now.
  if (!options_.launcher) options_.launcher = systemLauncher(options_.startThread);
  if (!options_.clock) options_.clock = std::make_shared<SteadyClock>();
  if (!options_.distributorAsks) options_.distributorAsks = bundleDistributorAsks(options_.bundleDir, slot_);
}

// Closing the gate makes the tries give up, and releaseTries() then clears tries_ and wakes this
// wait. The worker is let go after mu_ is released, because its last task takes that mutex.
TorManager::~TorManager() {
  {
    MutexLock lock(mu_);
    if (tries_) tries_->close();
    triesEnded_.wait(lock.forWaiting(), [&]() REQUIRES(mu_) { return tries_ == nullptr; });
  }
  triesThread_.reset();
}

namespace {

constexpr std::string_view kOtherSettings =
    "Tor is already running with other bridge, proxy or port settings; send stop first";

}  // namespace

TorManager::Running TorManager::running() {
  Running found;
  {
    MutexLock lock(mu_);
    awaitClosedTries(lock);
    found.tries = tries_;
    found.automatic = automaticLaunch_;
  }
  // Read after mu_ is released, because lastLaunch() locks it itself. A launch that is no longer
  // current is left out, so the callers treat it as nothing running.
  if (const auto last = lastLaunch()) {
    if (Launch::Snapshot now = last->snapshot(); now.current) found.current = now;
  }
  return found;
}

// Between two tries there is no current launch, so the reply is then progress at 0 percent.
void TorManager::reportOn(const Running& found) {
  const auto& now = found.current;
  sender_.send(now && now->ready ? events::ready(now->socksPort)
                                 : events::progress(now ? now->percent : 0, "Starting"));
}

void TorManager::Start(const NetworkSettings& network) {
  const Running found = running();
  // The order of the tests matters: launchSettings_ is read just for a current launch that Start()
  // made, and Start() stored the fingerprint once that launch succeeded. Automatic launches do not
  // set it.
  if (found.tries ||
      (found.current && (found.automatic || !launchSettings_->matches(network)))) {
    sender_.send(events::error(std::string(kOtherSettings)));
    return;
  }
  if (found.current) return reportOn(found);
  // Taken before the launch, so that a fingerprint that cannot be made fails the start while no
  // Tor is running yet.
  auto settings = SettingsFingerprint::of(network);
  auto launched = settings ? launch(network, sender_, nullptr,
                                    options_.clock->now() + options_.bootstrapTimeout, false)
                           : Result<std::shared_ptr<Launch>>(std::unexpected(settings.error()));
  // Called on success and failure alike. When launch() failed before it set launching_, clearing
  // the flag again changes nothing.
  endLaunching();
  if (!launched) {
    logger::log("start failed: " + launched.error().message());
    sender_.send(events::error(launched.error().message()));
    return;
  }
  launchSettings_ = std::move(*settings);
}

void TorManager::StartAutomatically(const NetworkRequest& request) {
  {
    MutexLock lock(mu_);
    if (shutDown_) return;
  }
  const Running found = running();
  // The new request is not compared with the one the tries began with; a second automatic start
  // just gets a report.
  if (found.tries || (found.current && found.automatic)) return reportOn(found);
  if (found.current) {
    sender_.send(events::error(std::string(kOtherSettings)));
    return;
  }
  if (!triesThread_) {
    auto worker = WorkerThread::start(options_.startThread);
    if (!worker) {
      logger::log("start failed: " + worker.error().message());
      sender_.send(events::error(worker.error().message()));
      return;
    }
    triesThread_ = std::move(*worker);
  }
  auto gate = std::make_shared<TriesGate>(sender_);
  {
    // Published before the task is posted. Otherwise quick tries could clear tries_ first, and
    // this assignment would then leave a finished gate behind that the destructor waits on
    // forever.
    MutexLock lock(mu_);
    tries_ = gate;
  }
  // The task holds its own copies of the gate and the request, since it outlives this call; the
  // destructor's wait keeps `this` valid for it.
  triesThread_->post([this, gate, request] { runTries(gate, request); });
}

Result<bool> TorManager::ForgetConnection() {
  if (!slot_) return std::unexpected(slot_.error());
  return forgetWay(slot_->stateDir);
}

// Works on a copy of the request. Any way but direct is taken as the name of a built-in bridge
// set, and the result may be an error, which tryOnce() records as a failed try.
Result<NetworkSettings> TorManager::settingsFor(const std::string& way,
                                                const NetworkRequest& request) {
  NetworkRequest tried = request;
  tried.automatic.reset();
  if (way != kDirect) tried.builtinBridges = Result<std::string>(way);
  BuiltinBridgeFiles files = BuiltinBridges();
  files.bundle = absoluteOrAsIs(files.bundle);
  return checkStartSettings(tried, files);
}

BuiltinBridgeFiles TorManager::BuiltinBridges() const {
  return {.bundle = options_.bundleDir,
          .refreshed = slot_ ? refreshedBuiltinBridgesFile(slot_->stateDir) : std::string()};
}

TorManager::TryEnd TorManager::tryOnce(const std::shared_ptr<TriesGate>& gate,
                                       Clock::TimePoint deadline, const std::string& label,
                                       Event attempt, const Result<NetworkSettings>& settings,
                                       TriesLog& log) {
  // Cleared at the start, so that a try which ends without a verdict does not show the one before
  // it; runTries() reads this field right after the call.
  log.verdict.clear();
  if (options_.clock->now() >= deadline) {
    log.conclusion = timeoutMessage(options_.bootstrapTimeout);
    return TryEnd::over;
  }
  // The events arrive with the number 0 and get their real one here, so the first attempt
  // announced is 1 and the distributor's question counts as one too.
  attempt["number"] = ++log.number;
  if (!gate->sendOwn(attempt)) return TryEnd::over;
  logger::log("automatic connection: trying " + label);
  // Unusable settings are still announced and listed, but no Tor is started for them and the next
  // way gets its turn.
  if (!settings) {
    log.tried.push_back(label + " (" + settings.error().message() + ")");
    return TryEnd::next;
  }
  gate->beginTry();
  // Asked again after the announcement, so a stop that came in between does not lead to a new Tor.
  if (gate->closed()) return TryEnd::over;
  auto launched = launch(*settings, *gate, gate, deadline, true);
  endLaunching();
  if (!launched) {
    log.tried.push_back(label + " (" + launched.error().message() + ")");
    return TryEnd::next;
  }
  if (*launched == nullptr) return TryEnd::over;  // the helper is ending
  const std::shared_ptr<Launch> tried = *launched;
  const TriesGate::Outcome outcome = gate->awaitOutcome();
  // Stopped: a stop that came while this launch was made did not see it.
  if (outcome.kind == TriesGate::Outcome::Kind::closed) {
    tried->stop();
    return TryEnd::over;
  }
  if (outcome.kind == TriesGate::Outcome::Kind::ready) return TryEnd::ready;
  // Whatever the failure, this try's Tor is told to stop before the next one. The next launch()
  // then waits for its end, as both use the same data directory.
  tried->stop();
  if (outcome.kind == TriesGate::Outcome::Kind::verdict) {
    log.tried.push_back(label + " (" + outcome.verdict + ": " + outcome.cause + ")");
    log.verdict = outcome.verdict;
    // A "blocked" verdict leaves the conclusion empty, so the last line returns next. Another
    // verdict, such as "offline", stores its message and ends all the tries.
    if (outcome.verdict != "blocked") log.conclusion = outcome.message;
  } else {
    log.tried.push_back(label + " (" + outcome.message + ")");
    // An error that comes once the deadline has passed ends the tries with its message; an earlier
    // one concerns this way alone.
    if (options_.clock->now() >= deadline) log.conclusion = outcome.message;
  }
  return log.conclusion.empty() ? TryEnd::next : TryEnd::over;
}

TorManager::TryEnd TorManager::tryDistributorSettings(const std::shared_ptr<TriesGate>& gate,
                                                      Clock::TimePoint deadline,
                                                      const NetworkRequest& request,
                                                      const std::vector<std::string>& triedWays,
                                                      TriesLog& log) {
  if (options_.clock->now() >= deadline) {
    log.conclusion = timeoutMessage(options_.bootstrapTimeout);
    return TryEnd::over;
  }
  if (!gate->sendOwn(events::attempt(std::string(kDistributorWay), ++log.number))) return TryEnd::over;
  logger::log("automatic connection: asking the bridge distributor");
  // Wrapped in a lambda so that a bad proxy, a route that cannot be set up and a failed question
  // all come out as one error, handled once below.
  auto settings = [&]() -> Result<distributor::CircumventionSettings> {
    NetworkRequest proxyOnly;
    proxyOnly.proxy = request.proxy;
    auto proxy = checkNetworkSettings(proxyOnly);
    if (!proxy) return std::unexpected(proxy.error());
    // Within what is left of the tries' time.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - options_.clock->now());
    // If less time is left than kDistributorBound, the rest of the time is the limit.
    auto ask = options_.distributorAsks(proxy->proxy, std::min(kDistributorBound, left));
    if (!ask) return std::unexpected(ask.error());
    // A country that fails its check counts as none given, so the question is still asked.
    return askSettings(*ask, checkCountry(request.country).value_or(std::nullopt));
  }();
  // The question can take a while, so a stop during it is noticed here, before its answer is
  // logged or used.
  if (gate->closed()) return TryEnd::over;
  if (!settings) {
    log.tried.push_back(std::string(kDistributorWay) + " (" + settings.error().message() + ")");
    logger::log("automatic connection: the distributor: " + settings.error().message());
    return TryEnd::next;
  }
  logger::log("automatic connection: the distributor gave " + std::to_string(settings->settings.size()) +
              " settings");
  if (settings->settings.empty()) {
    log.tried.push_back(std::string(kDistributorWay) + " (no settings for this place)");
  }
  for (const distributor::BridgeSetting& setting : settings->settings) {
    const bool builtin = setting.source == "builtin";
    // The built-in bridges tried already were blocked a moment ago.
    if (builtin && std::find(triedWays.begin(), triedWays.end(), setting.type) != triedWays.end()) continue;
    NetworkRequest tried = request;
    tried.automatic.reset();
    tried.country.reset();
    // A built-in setting is looked up by its type among the helper's own bridges; for other
    // sources the bridge lines given in the answer are used.
    if (builtin) {
      tried.builtinBridges = Result<std::string>(setting.type);
    } else {
      tried.bridges = Result<std::vector<std::string>>(setting.lines);
    }
    BuiltinBridgeFiles files = BuiltinBridges();
    files.bundle = absoluteOrAsIs(files.bundle);
    const std::string label = setting.type + " from the distributor";
    const TryEnd end = tryOnce(gate, deadline, label, events::attempt(setting.type, 0, setting.source),
                               checkStartSettings(tried, files), log);
    // Built-in types are remembered because a name is enough to try them again; bridge lines from
    // the distributor are not stored. The slot can be read here, since a launch without one fails
    // in prepareLaunch().
    if (end == TryEnd::ready && builtin) {
      if (auto kept = rememberWay(slot_->stateDir, setting.type); !kept) {
        logger::log("automatic connection: " + kept.error().message());
      }
    }
    if (end != TryEnd::next) return end;
  }
  return TryEnd::next;
}

void TorManager::runTries(const std::shared_ptr<TriesGate>& gate, const NetworkRequest& request) {
  // One deadline covers everything that follows, the distributor included. With the default of 3
  // minutes, a direct try that fails after 40 seconds leaves 140 seconds for the rest.
  const Clock::TimePoint deadline = options_.clock->now() + options_.bootstrapTimeout;
  const std::optional<std::string> remembered =
      slot_ ? rememberedWay(slot_->stateDir) : std::nullopt;
  TriesLog log;
  std::vector<std::string> triedWays;
  bool directBlocked = false;
  TryEnd end = TryEnd::next;
  for (const std::string& way : waysToTry(remembered)) {
    end = tryOnce(gate, deadline, way, events::attempt(way, 0), settingsFor(way, request), log);
    triedWays.push_back(way);
    // Noted at once, because the next tryOnce() clears the verdict.
    if (way == kDirect && log.verdict == "blocked") directBlocked = true;
    if (end == TryEnd::ready) {
      // The gate is ended first, so Status() no longer counts the tries as running while the way
      // is being saved. releaseTries() comes last, so a start that waits for it finds the way
      // already remembered.
      gate->endTries();
      if (auto kept = rememberWay(slot_->stateDir, way); !kept) {
        logger::log("automatic connection: " + kept.error().message());
      }
      logger::log("automatic connection: ready through " + way);
      releaseTries();
      return;
    }
    if (end == TryEnd::over) break;
  }
  // The distributor is asked only where the direct way is blocked.
  if (end == TryEnd::next && directBlocked) {
    end = tryDistributorSettings(gate, deadline, request, triedWays, log);
    if (end == TryEnd::ready) {
      gate->endTries();
      logger::log("automatic connection: ready through the distributor's settings");
      releaseTries();
      return;
    }
  }
  gate->endTries();
  std::string message =
      log.conclusion.empty() ? "Tor could not connect to the Tor network." : log.conclusion;
  std::string list;
  // Two failed ways give, for example, "Tried: direct (blocked: no-progress); obfs4 (blocked:
  // no-progress)."
  for (const std::string& one : log.tried) list += (list.empty() ? "" : "; ") + one;
  if (!list.empty()) message += " Tried: " + list + ".";
  // Logged first, so the log has it once the extension does.
  if (!gate->closed()) {
    logger::log("automatic connection: " + message);
    gate->sendOwn(events::error(message));
  }
  releaseTries();
}

void TorManager::awaitClosedTries(MutexLock& lock) {
  triesEnded_.wait(lock.forWaiting(), [&]() REQUIRES(mu_) { return !triesClosing_; });
}

// Each path out of runTries() ends here. The one notification serves both waits on triesEnded_:
// the destructor's for tries_ and a start's for triesClosing_.
void TorManager::releaseTries() {
  MutexLock lock(mu_);
  tries_ = nullptr;
  triesClosing_ = false;
  triesEnded_.notify_all();
}

void TorManager::Stop() {
  std::shared_ptr<TriesGate> gate;
  {
    MutexLock lock(mu_);
    gate = tries_;
    // Set before the gate is closed, so a start that follows this stop waits for the tries' thread
    // instead of reporting on tries that are ending.
    if (gate) triesClosing_ = true;
  }
  if (gate) gate->close();
  if (const auto last = lastLaunch()) last->stop();
}

void TorManager::Shutdown() {
  std::shared_ptr<Launch> last;
  {
    MutexLock lock(mu_);
    // Set before the wait, so a launch that has not begun is refused by beginLaunching(). One that
    // has begun is waited for, and launch_ is read under the same lock once it is done.
    shutDown_ = true;
    if (tries_) tries_->close();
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

// The test and the mark happen under one lock, so Shutdown() either prevents the launch or sees
// launching_ and waits for it.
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
  std::shared_ptr<TriesGate> gate;
  {
    MutexLock lock(mu_);
    gate = tries_;
  }
  // Once the tries have sent their outcome they are over, whatever is left to tidy.
  const bool triesRun = gate && gate->trying();
  const auto last = lastLaunch();
  // Between two tries no launch is current, but the start goes on.
  if (!last) return events::status({.running = triesRun});
  const Launch::Snapshot now = last->snapshot();
  // The last launch here belongs to a finished try, so its ports and progress are left out. Once
  // the tries are over, the status below reports them again.
  if (triesRun && !now.current) return events::status({.running = true});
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
  // Checked before the program is run, as running it is how the version is found. A failed check
  // gives the same "" as a version that cannot be read.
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
  // Collects what this Tor will run or read from the bundle: its program, the transports' programs
  // and both GeoIP files. The bundle check then covers just these.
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

Result<std::shared_ptr<Launch>> TorManager::launch(const NetworkSettings& network, EventSender& sender,
                                std::shared_ptr<EventSender> senderOwner,
                                Clock::TimePoint deadline, bool automatic) {
  const std::string bundle = absoluteOrAsIs(options_.bundleDir);
  const std::string program = torBinaryIn(bundle);
  if (auto prepared = prepareLaunch(bundle, program, network); !prepared) {
    return std::unexpected(prepared.error());
  }
  if (!network.empty()) logger::log("network settings: " + describeNetworkSettings(network));
  // The Tor stopped last may still hold the data directory.
  AwaitTorEnd();
  // The helper is ending: no Tor to start, and nobody left to tell.
  if (!beginLaunching()) return nullptr;
  // From here until the caller's endLaunching(), Shutdown() waits, on the error return below as
  // well.
  auto started = options_.launcher->start(program, *slot_, bundle, network);
  if (!started) return std::unexpected(started.error());
  // Composed now because the process is moved into the launch next, but logged once the tasks have
  // started.
  const std::string startedLine = "tor pid " + std::to_string(started->process->pid()) + " socks " +
                                  std::to_string(started->socksPort) + " control " +
                                  std::to_string(started->controlPort);
  // The launch keeps a plain pointer to its sender. For a try, senderOwner shares ownership of the
  // gate, so the gate lasts as long as the launch needs it; Start() passes null, as its sender
  // outlives the launches.
  auto launch = std::make_shared<Launch>(
      std::move(*started),
      Launch::Settings{.sender = &sender,
                       .senderOwner = std::move(senderOwner),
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
    return std::unexpected(tasks.error());
  }
  logger::log(startedLine);
  {
    // Both fields change under one lock, so running() cannot pair this launch with the previous
    // one's automatic flag.
    MutexLock lock(mu_);
    launch_ = launch;
    automaticLaunch_ = automatic;
  }
  // Sent before settle() lets the tasks work, so the 0 percent comes ahead of any progress they
  // report.
  sender.send(events::progress(0, "Starting Tor"));
  launch->settle();
  return launch;
}

}  // namespace velmora
