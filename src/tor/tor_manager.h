#pragma once

// The commands on Tor, and the current launch (or the last one, whose ports
// and progress the status still reports).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_starter.h"
#include "base/worker_thread.h"
#include "channel/events.h"
#include "channel/request.h"
#include "tor/bridge_distributor.h"
#include "tor/builtin_bridges.h"
#include "tor/connection_tries.h"
#include "tor/launch.h"
#include "tor/settings_fingerprint.h"
#include "tor/state_slot.h"
#include "tor/tor_launcher.h"

namespace velmora {

// Tor, asked to shut down, saves its state first and exits: from `stop` to
// its end 0.1 s with Debian's tor, 1.1 s with tor.exe under Wine on a busy
// machine. The bound stays below the 2 seconds that Chromium gives a native
// host between closing its pipes and killing it, so the helper ends its Tor
// itself, and keeps a `start` right after a `stop` quick.
inline constexpr std::chrono::milliseconds kStopBound{1500};

struct TorManagerOptions {
  // The Tor bundle: tor/tor(.exe) and data/geoip(6) inside it.
  std::string bundleDir;
  // A launch that has not reported 100 % by then is given up.
  std::chrono::milliseconds bootstrapTimeout = std::chrono::minutes(3);
  // How long a stopped Tor may take to shut down cleanly before it is
  // terminated; also how long a start or the helper's exit waits for it.
  std::chrono::milliseconds stopBound = kStopBound;
  // How long without progress, while Tor starts, counts as a block.
  std::chrono::milliseconds stallBound = std::chrono::seconds(30);
  // How long the version probe may run before it is terminated.
  std::chrono::milliseconds versionProbeLimit = std::chrono::seconds(10);
  // Starts the background tasks of launches and version probes.
  ThreadStarter startThread = startDetachedThread;
  // What starts Tor; the system's (probing with startThread) when not given.
  std::shared_ptr<TorLauncher> launcher = nullptr;
  // What the time-out and the exit grace are measured on; the steady clock when not given.
  std::shared_ptr<Clock> clock = nullptr;
  // Tests: told when a thread waits for a launch's send lock.
  LockWaitObserver* sendLockObserver = nullptr;
  // How an automatic start asks the bridge distributor, through the
  // request's proxy or not; the bundle's route when not given.
  DistributorAsks distributorAsks = nullptr;
};

// The commands run on one thread at a time; the launches' tasks run on their
// own, and Shutdown() may come from any thread while a command runs.
class TorManager {
 public:
  // Tor keeps its files in `slot` (absolute paths), or every start fails with
  // its error when the helper has no slot. Events go to `sender` from any
  // thread, with no lock held; it must outlive the launches.
  TorManager(Result<SlotFiles> slot, EventSender& sender, TorManagerOptions options);
  // Closes an automatic start's tries and waits for their thread.
  ~TorManager();
  TorManager(const TorManager&) = delete;
  TorManager& operator=(const TorManager&) = delete;

  // Launches Tor with the settings, or reports on the current launch, which
  // must have the same settings: with others it sends an error and leaves it.
  void Start(const NetworkSettings& network = {}) EXCLUDES(mu_);
  // An automatic start, on a thread of its own: tries the way that worked
  // last, then direct, then the built-in bridges of each transport
  // (connection_ways.h), each with the request's proxy and ports. Announces
  // each try, moves on at its verdict "blocked" or its error, and ends with
  // ready (remembering the way) or one error that names every try, all
  // within one bootstrap time-out. A verdict "offline" or "clock" ends the
  // tries: no other way would help. While the tries run, or while a launch
  // they made is current, it reports on them; with another launch current
  // it sends the error Start() sends for other settings.
  void StartAutomatically(const NetworkRequest& request) EXCLUDES(mu_);
  // Forgets the way that worked last; true when one was remembered.
  Result<bool> ForgetConnection();
  // Ends an automatic start's tries, and retires the current launch, if
  // any, and has its Tor shut down (cleanly, by force after the stop bound)
  // without waiting for it. Once it returns nothing of them is sent.
  void Stop() EXCLUDES(mu_);
  // For the helper's end: Stop(), and no Tor is launched after it. A launch
  // that is being made is waited for (its start takes moments) and stopped.
  void Shutdown() EXCLUDES(mu_);
  // Waits until the last launch's Tor has ended, at most the stop bound.
  void AwaitTorEnd() EXCLUDES(mu_);
  // {"event":"status",...}: the last launch as it stands.
  Event Status() EXCLUDES(mu_);
  // Asks the ready Tor for new circuits over its control port.
  Result<void> NewIdentity() EXCLUDES(mu_);
  // The bundle's Tor version, "" when it cannot be had; a bundle that others
  // can change is not run, and the log says why.
  std::string TorVersion();
  // The Tor bundle the launches use.
  const std::string& BundleDir() const { return options_.bundleDir; }
  // Where built-in bridges come from: the bundle, and the state folder's
  // refreshed file.
  BuiltinBridgeFiles BuiltinBridges() const;

 private:
  // Spawns Tor with its tasks, its events going to `sender`, given up at
  // `deadline`; null when the helper is ending.
  Result<std::shared_ptr<Launch>> launch(const NetworkSettings& network, EventSender& sender,
                      std::shared_ptr<EventSender> senderOwner, Clock::TimePoint deadline,
                      bool automatic) EXCLUDES(mu_);
  // The tries of an automatic start, on their thread.
  void runTries(const std::shared_ptr<TriesGate>& gate, const NetworkRequest& request)
      EXCLUDES(mu_);
  // What the tries have done so far.
  struct TriesLog {
    std::vector<std::string> tried;  // "direct (blocked: no-progress)", ...
    std::string conclusion;          // what ended the tries early
    std::string verdict;             // the last try's verdict, if it had one
    std::int64_t number = 0;         // of the last attempt announced
  };
  enum class TryEnd { ready, next, over };
  // One try: announces `attempt`, launches with the settings and waits for
  // its outcome. Over when the tries are closed, the helper ends, or the
  // outcome ends every try (an offline or clock verdict, the time-out).
  TryEnd tryOnce(const std::shared_ptr<TriesGate>& gate, Clock::TimePoint deadline,
                 const std::string& label, Event attempt, const Result<NetworkSettings>& settings,
                 TriesLog& log) EXCLUDES(mu_);
  // Once the direct way and the built-in bridges are blocked: the bridge
  // distributor's settings for the request's country, each tried in turn.
  TryEnd tryDistributorSettings(const std::shared_ptr<TriesGate>& gate, Clock::TimePoint deadline,
                                const NetworkRequest& request, const std::vector<std::string>& triedWays,
                                TriesLog& log) EXCLUDES(mu_);
  // The tries' settings for one way: the request's proxy and ports, and
  // for a transport its built-in bridges.
  Result<NetworkSettings> settingsFor(const std::string& way, const NetworkRequest& request);
  std::shared_ptr<Launch> lastLaunch() EXCLUDES(mu_);
  // What a start finds, once closed tries have ended: tries that run, whether
  // the last launch was made by tries, and that launch while it is current.
  struct Running {
    std::shared_ptr<TriesGate> tries;
    bool automatic = false;
    std::optional<Launch::Snapshot> current;
  };
  Running running() EXCLUDES(mu_);
  // A start's reply about what runs: its ready, or how far it has come.
  void reportOn(const Running& found);
  // False once the helper is ending; else a launch is being made until endLaunching().
  bool beginLaunching() EXCLUDES(mu_);
  // Until no closed tries are ending.
  void awaitClosedTries(MutexLock& lock) REQUIRES(mu_);
  // The tries' thread is done with the manager.
  void releaseTries() EXCLUDES(mu_);
  void endLaunching() EXCLUDES(mu_);
  // What must hold before Tor is spawned, checked in this order: its
  // program is there, the helper has a slot, the transports the bridges
  // need are there, the bundle and the state folder can be changed by their
  // owners alone; then the slot's data folder is made. The first failure,
  // in its own text.
  Result<void> prepareLaunch(const std::string& bundle, const std::string& program,
                             const NetworkSettings& network);

  const Result<SlotFiles> slot_;
  EventSender& sender_;
  TorManagerOptions options_;
  // Guards what Shutdown() shares with the commands; a leaf: nothing is
  // sent, logged, started or stopped under it.
  Mutex mu_;
  std::condition_variable launchMade_;
  std::shared_ptr<Launch> launch_ GUARDED_BY(mu_);  // the current or the last launch
  // What launch_ was started with, kept without its secrets; the commands' own.
  std::optional<SettingsFingerprint> launchSettings_;
  bool launching_ GUARDED_BY(mu_) = false;
  bool shutDown_ GUARDED_BY(mu_) = false;
  // An automatic start's gate while its tries run; and whether launch_ was
  // made by such tries.
  std::shared_ptr<TriesGate> tries_ GUARDED_BY(mu_);
  // A stop closed tries_, and its thread is ending (it may still remember a
  // way): a start waits for that, briefly, so it sees what they left.
  bool triesClosing_ GUARDED_BY(mu_) = false;
  bool automaticLaunch_ GUARDED_BY(mu_) = false;
  std::condition_variable triesEnded_;
  // Where the tries run, one start after another: a thread as long-lived as
  // the manager, since Linux ends a child when the thread that spawned it
  // ends (Tor asks for a parent-death signal). Made at the first automatic
  // start; only StartAutomatically() touches it.
  std::unique_ptr<WorkerThread> triesThread_;
};

}  // namespace velmora
