// TorManager's logic against a scripted launcher and a manual clock: no real
// process and no real time, so each case is deterministic and quick.

#include "tor/tor_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "base/log.h"
#include "channel/request.h"
#include "failing_starter.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/this_process.h"
#include "scripted_tor.h"
#include "tor/network_settings.h"

namespace velmora::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// The manual clock starts here.
constexpr Clock::TimePoint kT0{};

// A launch that gets as far as running sends this before anything Tor itself prints, so the tests
// take it first.
const std::string kStarting = R"({"event":"progress","percent":0,"summary":"Starting Tor"})";
const std::string kTimeout =
    R"({"event":"error","message":"Tor could not connect to the Tor network within 3 minutes. Your network may block Tor."})";

// Builds a line in Tor's own log format. The line feed matters because the manager works line by
// line: bootstrapped(5, "Connecting") ends in "Bootstrapped 5% (x): Connecting" and must come out
// as progressEvent(5, "Connecting").
std::string bootstrapped(int percent, const std::string& summary) {
  return "Dec 16 09:00:00.000 [notice] Bootstrapped " + std::to_string(percent) +
         "% (x): " + summary + "\n";
}

// Tor's problem report while it connects to a relay, with its recommendation to warn.
BootstrapStatus torWarning(std::string warning, std::string reason) {
  return {.progress = 5,
          .tag = "conn",
          .summary = "Connecting to a relay",
          .warning = std::move(warning),
          .reason = std::move(reason),
          .recommendation = "warn"};
}

// The summary goes in unescaped, so it must hold no quotes or backslashes. Tests whose text may
// contain them, such as Windows paths, use encodeJsonString instead.
std::string progressEvent(int percent, const std::string& summary) {
  return R"({"event":"progress","percent":)" + std::to_string(percent) + R"(,"summary":")" +
         summary + R"("})";
}

// The port follows from the launch's index, so an event that names the wrong launch fails the
// comparison. Launch 0 has SOCKS port 9150.
std::string readyEvent(int launch) {
  return R"({"event":"ready","socksPort":)" +
         std::to_string(ScriptedLauncher::socksPortOf(launch)) + "}";
}

std::string statusEvent(bool running, bool ready, int launch, int percent) {
  // Ready Tors of these tests never lose their way out.
  return std::string(R"({"connected":)") + (ready ? "true" : "false") +
         R"(,"event":"status","percent":)" + std::to_string(percent) + R"(,"ready":)" +
         (ready ? "true" : "false") + R"(,"running":)" + (running ? "true" : "false") +
         R"(,"socksPort":)" + std::to_string(ScriptedLauncher::socksPortOf(launch)) + "}";
}

// Passes events on to `to`, but holds the sender of `pauseAt` inside send()
// until released: a task that has decided to send and has not yet sent.
class PausingSender final : public EventSender {
 public:
  // Only a reference to the receiver is kept, so it must outlive this sender.
  PausingSender(EventSender& to, std::string pauseAt) : to_(to), pauseAt_(std::move(pauseAt)) {}

  // Events are recognised by their encoded text. The wait gives up the mutex, so release() can get
  // in, and the forwarding happens after the lock is gone. Other events pass without touching the
  // mutex, which lets a second thread send while the first is held.
  void send(const Event& event) override {
    if (encodeEvent(event) == pauseAt_) {
      std::unique_lock lock(mu_);
      paused_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    to_.send(event);
  }
  // Gives up after kBound and returns false, so a test whose event never comes fails instead of
  // hanging.
  bool waitUntilPaused() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kBound, [&] { return paused_; });
  }
  // The flag stays set, so a matching event that arrives later passes without a pause.
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  EventSender& to_;
  // Read by sending threads without the mutex, which is sound only because it never changes.
  const std::string pauseAt_;
  std::mutex mu_;
  std::condition_variable changed_;
  // Both flags are guarded by mu_ and are never reset: one object serves for one pause.
  bool paused_ = false;
  bool released_ = false;
};

// The threads that have waited for a lock, for a test to await one of them.
class LockWaits final : public LockWaitObserver {
 public:
  void waiting() override {
    std::lock_guard lock(mu_);
    waiters_.insert(std::this_thread::get_id());
    changed_.notify_all();
  }
  bool awaitWaiter(std::thread::id thread) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kBound, [&] { return waiters_.contains(thread); });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::set<std::thread::id> waiters_;
};

class TorManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = std::filesystem::temp_directory_path() /
           ("velmora-manager-" + std::to_string(platform::currentProcessId()) + "-" + name);
    std::filesystem::create_directories(dir_);
    auto log = platform::createTruncated((dir_ / "helper.log").string());
    ASSERT_TRUE(log);
    logger::toSink(std::make_unique<platform::File>(std::move(*log)), platform::localTimeNow);
    installBundleAndState();
    createManager(startDetachedThread);
  }

  // What the checks before a launch look at, all in order.
  void installBundleAndState() {
    std::filesystem::create_directories(dir_ / "state");
    for (const std::string& file :
         {torProgram(), bundleFile("data/geoip"), bundleFile("data/geoip6"),
          transportProgram("lyrebird")}) {
      std::filesystem::create_directories(std::filesystem::path(file).parent_path());
      std::ofstream(file) << "installed\n";
    }
  }

  // A file of the bundle, as the manager names it.
  std::string bundleFile(const std::string& inside) const {
    return (dir_ / "bundle" / inside).make_preferred().string();
  }
  std::string torProgram() const {
    return bundleFile("tor/tor" + std::string(platform::kExecutableSuffix));
  }
  std::string transportProgram(const std::string& name) const {
    return bundleFile("pluggable_transports/" + name + std::string(platform::kExecutableSuffix));
  }

  void createManager(ThreadStarter startThread, EventSender* sender = nullptr,
                     LockWaitObserver* sendLockObserver = nullptr) {
    manager_ =
        std::make_unique<TorManager>(slotFiles((dir_ / "state").string(), 2),
                                     sender ? *sender : events_,
                                     TorManagerOptions{.bundleDir = (dir_ / "bundle").string(),
                                                       .bootstrapTimeout = bootstrapTimeout_,
                                                       .stallBound = stallBound_,
                                                       .versionProbeLimit = milliseconds(1234),
                                                       .startThread = std::move(startThread),
                                                       .launcher = launcher_,
                                                       .clock = clock_,
                                                       .sendLockObserver = sendLockObserver,
                                                       .distributorAsks = distributorAsks()});
  }

  // The bridge distributor as the tests script it: each request is recorded
  // and gets `distributorAnswer_`.
  DistributorAsks distributorAsks() {
    return [this](const std::optional<Proxy>& proxy, milliseconds bound) -> Result<DistributorAsk> {
      distributorProxies_.push_back(proxy);
      distributorBounds_.push_back(bound);
      return DistributorAsk([this](const distributor::DistributorRequest& request) {
        distributorRequests_.push_back(std::string(request.endpoint) + " " + request.body);
        return distributorAnswer_;
      });
    };
  }
  Result<std::string> distributorAnswer_ = fail("no distributor in this test");
  std::vector<std::string> distributorRequests_;
  std::vector<std::optional<Proxy>> distributorProxies_;
  std::vector<milliseconds> distributorBounds_;

  // Ends every scripted Tor and lets the manager go; afterwards no task runs.
  void TearDown() override {
    // The Tors end first, then the manager goes, and then the wait covers tasks that still hold a
    // script. Those tasks may use the recorder and the log, so neither may go away earlier.
    for (const auto& script : launcher_->scripts) script->endAsTerminated();
    manager_.reset();
    for (const auto& script : launcher_->scripts) EXPECT_TRUE(script->waitUntilReleased());
    // Takes the log off its file before the directory that holds the file is removed.
    logger::toNowhere();
    std::filesystem::remove_all(dir_);
  }

  // Uses at(), so asking for a launch that did not happen throws instead of reading past the end.
  TorScript& tor(int launch) { return *launcher_->scripts.at(static_cast<std::size_t>(launch)); }

  // The log's messages, without their time stamps.
  std::vector<std::string> logMessages() {
    std::ifstream in(dir_ / "helper.log");
    std::vector<std::string> messages;
    // The stamp and its separator take 20 characters. A shorter line makes substr throw
    // std::out_of_range, so a malformed log fails the test.
    for (std::string line; std::getline(in, line);) messages.push_back(line.substr(20));
    return messages;
  }
  // Counts whole messages that match exactly. Checking for 0 or 1 also catches a message logged
  // twice, which a plain search would miss.
  std::ptrdiff_t logged(const std::string& message) {
    const auto log = logMessages();
    return std::count(log.begin(), log.end(), message);
  }

  // Ends the manager and all tasks, then says which events came meanwhile.
  std::vector<std::string> eventsUntilAllEnded() {
    // Leaves manager_ null, so a test calls this last or creates a new manager afterwards. Events
    // already taken with next() are not in the result. TearDown ends the same scripts once more.
    for (const auto& script : launcher_->scripts) script->endAsTerminated();
    manager_.reset();
    for (const auto& script : launcher_->scripts) EXPECT_TRUE(script->waitUntilReleased());
    return events_.takeAll();
  }

  std::filesystem::path dir_;
  EventRecorder events_;
  std::shared_ptr<ScriptedLauncher> launcher_ = std::make_shared<ScriptedLauncher>();
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::chrono::milliseconds bootstrapTimeout_ = minutes(3);
  // Beyond the time-out, unless a test looks at the verdict on a stall.
  std::chrono::milliseconds stallBound_ = minutes(4);
  std::unique_ptr<TorManager> manager_;
};

TEST_F(TorManagerTest, StartHandsTheLauncherAbsolutePathsAndReportsProgress) {
  manager_->Start();
  ASSERT_EQ(launcher_->starts.size(), 1u);
  EXPECT_EQ(launcher_->starts[0].program, torProgram());
  EXPECT_EQ(launcher_->starts[0].files.dataDir,
            (dir_ / "state" / "data-2").make_preferred().string());
  // Made before Tor starts, which needs it.
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "state" / "data-2"));
  EXPECT_EQ(launcher_->starts[0].bundleDir, (dir_ / "bundle").make_preferred().string());
  EXPECT_EQ(events_.next(), kStarting);
  EXPECT_EQ(logged("tor pid 1000 socks 9150 control 9151"), 1);

  tor(0).write(bootstrapped(5, "Connecting") + "not a bootstrap line\n" +
               bootstrapped(40, "Loading"));
  EXPECT_EQ(events_.next(), progressEvent(5, "Connecting"));
  EXPECT_EQ(events_.next(), progressEvent(40, "Loading"));
  ASSERT_TRUE(tor(0).waitUntilRead());
  EXPECT_EQ(logged("tor: not a bootstrap line"), 1);
  EXPECT_EQ(encodeEvent(manager_->Status()), statusEvent(true, false, 0, 40));
  // A second start reports the current launch instead of launching again.
  manager_->Start();
  EXPECT_EQ(events_.next(), progressEvent(40, "Starting"));
  EXPECT_EQ(launcher_->starts.size(), 1u);
}

TEST_F(TorManagerTest, ReadyIsAnnouncedOnceAndIsFinal) {
  manager_->Start();
  EXPECT_EQ(events_.next(), kStarting);
  tor(0).write(bootstrapped(100, "Done") + bootstrapped(100, "Done again") +
               bootstrapped(95, "Lower"));
  EXPECT_EQ(events_.next(), progressEvent(100, "Done"));
  EXPECT_EQ(events_.next(), readyEvent(0));
  ASSERT_TRUE(tor(0).waitUntilRead());
  EXPECT_EQ(events_.untaken(), std::vector<std::string>{});
  EXPECT_EQ(encodeEvent(manager_->Status()), statusEvent(true, true, 0, 100));
  manager_->Start();
  EXPECT_EQ(events_.next(), readyEvent(0));
}

TEST_F(TorManagerTest, ProgressComesOnlyFromTorsReportsAndOnlyGoesForward) {
  manager_->Start();
  EXPECT_EQ(events_.next(), kStarting);
  // An https proxy's reason phrase, copied into Tor's warning, and the same
  // words at any level but notice: text from the network, not Tor's report.
  tor(0).write(
      "Dec 16 09:00:00.000 [warn] The https proxy sent back an unexpected status code 403 "
      "(\"Bootstrapped 100% (done): Done\"). Closing.\n"
      "Dec 16 09:00:00.000 [warn] Bootstrapped 100% (done): Done\n"
      "Bootstrapped 100% (done): Done\n" +
      bootstrapped(10, "Connected") + bootstrapped(101, "Past the end") +
      bootstrapped(999, "Far past") + bootstrapped(5, "Back") + bootstrapped(10, "Still"));
  ASSERT_TRUE(tor(0).waitUntilRead());
  EXPECT_EQ(events_.untaken(),
            (std::vector<std::string>{progressEvent(10, "Connected"), progressEvent(10, "Still")}));
  EXPECT_EQ(encodeEvent(manager_->Status()), statusEvent(true, false, 0, 10));
  // Not ready, so the bootstrap is still timed.
  ASSERT_TRUE(clock_->sleepingUntil(kT0 + minutes(3)));
  clock_->advance(minutes(3));
  EXPECT_EQ(events_.next(), progressEvent(10, "Connected"));
  EXPECT_EQ(events_.next(), progressEvent(10, "Still"));
  EXPECT_EQ(events_.next(), kTimeout);
}

TEST_F(TorManagerTest, ABootstrapThatTakesTooLongIsGivenUp) {
  manager_->Start();
  EXPECT_EQ(events_.next(), kStarting);
  tor(0).write(bootstrapped(10, "Connected"));
  EXPECT_EQ(events_.next(), progressEvent(10, "Connected"));
  // The waiter must be asleep on its deadline before the clock moves; otherwise the test could not
  // tell which wait it is exercising.
  ASSERT_TRUE(clock_->sleepingUntil(kT0 + minutes(3)));
  // One millisecond short of the deadline, at 2:59.999, nothing may have happened yet. Finding the
  // waiter asleep again on the same deadline shows that it did not give up early.
  clock_->advance(minutes(3) - milliseconds(1));
  ASSERT_TRUE(clock_->sleepingUntil(kT0 + minutes(3)));
  EXPECT_EQ(events_.untaken(), std::vector<std::string>{});
  EXPECT_EQ(tor(0).terminations(), 0);

  clock_->advance(milliseconds(1));
  EXPECT_EQ(events_.next(), kTimeout);
  // Tor is asked to shut down, and its exit is not reported again.
  EXPECT_TRUE(tor(0).waitUntilAskedToShutDown());
  // An exit that follows the timeout must not add a "stopped unexpectedly" error to the timeout
  // error.
  EXPECT_EQ(eventsUntilAllEnded(), std::vector<std::string>{});
  EXPECT_EQ(tor(0).terminations(), 0);
  EXPECT_EQ(logged("bootstrap timeout"), 1);
  EXPECT_EQ(logged("tor stopped"), 1);
}

TEST_F(TorManagerTest, TheTimeoutMessageNamesTheConfiguredTimeout) {
  struct Case {
    std::chrono::milliseconds timeout;
    std::string words;
  };
  // 90 seconds is no whole number of minutes and stays in seconds, while 60 seconds becomes "1
  // minute" in the singular. kTimeout covers the plural.
  const std::vector<Case> cases = {{seconds(90), "90 seconds"}, {minutes(1), "1 minute"}};
  for (const Case& c : cases) {
    bootstrapTimeout_ = c.timeout;
    createManager(startDetachedThread);
    // The clock runs on between rounds, so deadlines count from here: the second round begins at
    // 1:30 and times out at 2:30.
    const Clock::TimePoint begin = clock_->now();
    manager_->Start();
    EXPECT_EQ(events_.next(), kStarting);
    ASSERT_TRUE(clock_->sleepingUntil(begin + c.timeout));
    clock_->advance(c.timeout);
    EXPECT_EQ(events_.next(),
              R"({"event":"error","message":"Tor could not connect to the Tor network within )" +
                  c.words + R"(. Your network may block Tor."})");
    // Launches are numbered across managers, so this round's Tor is the newest script.
    const int last = static_cast<int>(launcher_->scripts.size()) - 1;
    EXPECT_TRUE(tor(last).waitUntilAskedToShutDown());
    tor(last).endAsTerminated();
  }
}

TEST_F(TorManagerTest, TheStatusAfterATimeOutKeepsPortAndPercent) {
  manager_->Start();
  tor(0).write(bootstrapped(10, "Connected"));
  ASSERT_TRUE(tor(0).waitUntilRead());
  ASSERT_TRUE(clock_->sleepingUntil(kT0 + minutes(3)));
  clock_->advance(minutes(3));
  EXPECT_EQ(events_.next(), kStarting);
  EXPECT_EQ(events_.next(), progressEvent(10, "Connected"));
  EXPECT_EQ(events_.next(), kTimeout);
  // Giving up clears running, but the port and the last percentage of the launch stay visible.
  EXPECT_EQ(encodeEvent(manager_->Status()), statusEvent(false, false, 0, 10));
}

TEST_F(TorManagerTest, ReadinessInTimeCancelsTheTimeOut) {
  manager_->Start();
  tor(0).write(bootstrapped(100, "Done"));
  ASSERT_TRUE(tor(0).waitUntilRead());
  // Far past the three-minute deadline. A waiter that readiness had not cancelled would now report
  // a timeout and log it.
  clock_->advance(minutes(10));
  manager_->Stop();
  // Stop() itself sends nothing, and neither does the exit it causes: the list ends with the ready
  // event.
  EXPECT_EQ(eventsUntilAllEnded(),
            (std::vector<std::string>{kStarting, progressEvent(100, "Done"), readyEvent(0)}));
  EXPECT_EQ(logged("bootstrap timeout"), 0);
  EXPECT_EQ(logged("tor stopped"), 1);
}

TEST_F(TorManagerTest, AStopDuringStartUpEndsTheLaunchSilently) {
  manager_->Start();
  tor(0).write(bootstrapped(10, "Connected"));
  ASSERT_TRUE(tor(0).waitUntilRead());
  manager_->Stop();
  EXPECT_TRUE(tor(0).waitUntilAskedToShutDown());
  EXPECT_EQ(encodeEvent(manager_->Status()), statusEvent(false, false, 0, 10));
  EXPECT_EQ(manager_->NewIdentity().error().message(), "Tor is not connected");
  manager_->Stop();  // nothing left to stop
  // Returns once the stopped Tor has ended, so the counts below are final. One request in all
  // shows that the second Stop() did not ask again.
  manager_->AwaitTorEnd();
  EXPECT_EQ(tor(0).shutdownRequests(), 1);
  EXPECT_EQ(tor(0).terminations(), 0);
  // Neither the passing deadline nor Tor's exit says anything now.
  clock_->advance(minutes(3));
  // With no one left waiting on the deadline, the missing timeout event is a result and not merely
  // early.
  ASSERT_TRUE(clock_->noneSleepingUntil(kT0 + minutes(3)));
  EXPECT_EQ(eventsUntilAllEnded(),
            (std::vector<std::string>{kStarting, progressEvent(10, "Connected")}));
  EXPECT_EQ(logged("bootstrap timeout"), 0);
  EXPECT_EQ(logged("tor stopped"), 1);
}

TEST_F(TorManagerTest, ALateLineOfAStoppedLaunchChangesNothingAndSendsNothing) {
  manager_->Start();
  tor(0).write(bootstrapped(50, "Half way"));
  ASSERT_TRUE(tor(0).waitUntilRead());
  manager_->Stop();
  manager_->Start();
  ASSERT_EQ(launcher_->scripts.size(), 2u);
  // The stopped Tor's last words, still in its pipe, arrive after the new start.
  tor(0).write(bootstrapped(100, "Done"));
  ASSERT_TRUE(tor(0).waitUntilRead());
  tor(0).endAsTerminated();
  ASSERT_TRUE(tor(0).waitUntilReleased());  // the stopped launch's tasks have all ended
  // The late line said 100 percent, yet the status shows launch 1 at 0 percent with its own port:
  // output is matched to the launch it came from.
  EXPECT_EQ(encodeEvent(manager_->Status()), statusEvent(true, false, 1, 0));
  EXPECT_EQ(manager_->NewIdentity().error().message(), "Tor is not connected");
  tor(1).write(bootstrapped(100, "Done"));
  ASSERT_TRUE(tor(1).waitUntilRead());
  // The old launch's 100 percent line is absent; the one "Done" here was written by launch 1,
  // whose port the ready event names.
  EXPECT_EQ(events_.untaken(),
            (std::vector<std::string>{kStarting, progressEvent(50, "Half way"), kStarting,
                                      progressEvent(100, "Done"), readyEvent(1)}));
  EXPECT_EQ(encodeEvent(manager_->Status()), statusEvent(true, true, 1, 100));
}

TEST_F(TorManagerTest, AStoppedLaunchsTimeOutLeavesTheNewLaunchAlone) {
  manager_->Start();
  // The first launch's deadline is 3:00. The second starts at 1:00 and is due at 4:00, so passing
  // 3:00 must leave it running and only 4:00 may end it.
  ASSERT_TRUE(clock_->sleepingUntil(kT0 + minutes(3)));
  manager_->Stop();
  clock_->advance(minutes(1));
  manager_->Start();  // its deadline is a minute later than the first one's
  ASSERT_TRUE(clock_->sleepingUntil(kT0 + minutes(4)));
  // The stop has already ended the first launch's wait, two minutes before it was due.
  ASSERT_TRUE(clock_->noneSleepingUntil(kT0 + minutes(3)));
  clock_->advance(minutes(2));
  ASSERT_TRUE(clock_->sleepingUntil(kT0 + minutes(4)));
  EXPECT_EQ(tor(1).shutdownRequests() + tor(1).terminations(), 0);
  EXPECT_EQ(encodeEvent(manager_->Status()), statusEvent(true, false, 1, 0));
  clock_->advance(minutes(1));
  EXPECT_EQ(events_.next(), kStarting);
  EXPECT_EQ(events_.next(), kStarting);
  EXPECT_EQ(events_.next(), kTimeout);
  EXPECT_TRUE(tor(1).waitUntilAskedToShutDown());
  EXPECT_EQ(eventsUntilAllEnded(), std::vector<std::string>{});
  EXPECT_EQ(tor(0).shutdownRequests(), 1);
  EXPECT_EQ(tor(1).shutdownRequests(), 1);
}

// Retired is final: whether stopped or timed out, the launch takes no more
// of Tor's reports, keeps its percent, is not stopped again, and its Tor is
// asked to shut down once.
TEST_F(TorManagerTest, ARetiredLaunchTakesNothingMoreAndEndsItsTorOnce) {
  const struct {
    bool timedOut;
    std::vector<std::string> events;
  } cases[] = {
      {false, {kStarting, progressEvent(10, "Connected")}},
      {true, {kStarting, progressEvent(10, "Connected"), kTimeout}},
  };
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    SCOPED_TRACE(cases[i].timedOut ? "timed out" : "stopped");
    createManager(startDetachedThread);
    const Clock::TimePoint begin = clock_->now();
    manager_->Start();
    tor(i).onShutdown(TorScript::OnShutdown::ignore);
    tor(i).write(bootstrapped(10, "Connected"));
    ASSERT_TRUE(tor(i).waitUntilRead());
    ASSERT_TRUE(clock_->sleepingUntil(begin + minutes(3)));
    if (cases[i].timedOut) {
      clock_->advance(minutes(3));
    } else {
      manager_->Stop();
    }
    ASSERT_TRUE(tor(i).waitUntilAskedToShutDown());
    tor(i).write(bootstrapped(100, "Done"));
    ASSERT_TRUE(tor(i).waitUntilRead());
    manager_->Stop();
    EXPECT_EQ(encodeEvent(manager_->Status()), statusEvent(false, false, i, 10));
    tor(i).endOutput();
    tor(i).exit(fail("exit status 1"));
    manager_->AwaitTorEnd();
    EXPECT_EQ(eventsUntilAllEnded(), cases[i].events);
    EXPECT_EQ(tor(i).shutdownRequests(), 1);
    EXPECT_EQ(tor(i).terminations(), 0);
    EXPECT_EQ(logged("tor stopped"), i + 1);
  }
  for (const std::string& message : logMessages()) {
    EXPECT_FALSE(message.starts_with("Tor stopped unexpectedly")) << message;
  }
}

// Tor keeps its entry guards only when it shuts down cleanly: a stopped Tor
// is asked to, and terminated only when that cannot be asked or it has not
// ended by the stop bound.
TEST_F(TorManagerTest, AStoppedTorIsAskedToShutDownAndTerminatedOnlyAfterTheBound) {
  const struct {
    TorScript::OnShutdown how;
    bool terminated;
  } cases[] = {
      {TorScript::OnShutdown::exit, false},
      {TorScript::OnShutdown::ignore, true},
      {TorScript::OnShutdown::unreachable, true},
  };
  const std::string cookie = slotFiles((dir_ / "state").string(), 2).cookie;
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    SCOPED_TRACE(i);
    const Clock::TimePoint stopped = clock_->now();
    manager_->Start();
    // The script exists only once Tor is launched, and Stop() triggers the request, so the
    // behaviour has to be set between the two.
    tor(i).onShutdown(cases[i].how);
    manager_->Stop();
    ASSERT_TRUE(tor(i).waitUntilAskedToShutDown());
    EXPECT_EQ(tor(i).shutdownCookie(), cookie);
    // Only a Tor that was asked and did not end uses up the bound. An unreachable one is
    // terminated without the clock moving.
    if (cases[i].how == TorScript::OnShutdown::ignore) {
      ASSERT_TRUE(clock_->sleepingUntil(stopped + kStopBound));
      clock_->advance(kStopBound - milliseconds(1));
      ASSERT_TRUE(clock_->sleepingUntil(stopped + kStopBound));
      EXPECT_EQ(tor(i).terminations(), 0);
      clock_->advance(milliseconds(1));
    }
    if (cases[i].terminated) {
      EXPECT_TRUE(tor(i).waitUntilTerminated());
      // The script merely records a termination; its exit has to be played here, or AwaitTorEnd()
      // would have nothing to wait for but a Tor that never ends.
      tor(i).endAsTerminated();
    }
    manager_->AwaitTorEnd();
    EXPECT_EQ(tor(i).terminations(), cases[i].terminated ? 1 : 0);
    EXPECT_EQ(tor(i).shutdownRequests(), 1);
    // The first round does not move the clock, so the second round's bound is the same instant. A
    // waiter left over would satisfy that round's sleepingUntil() too soon.
    ASSERT_TRUE(clock_->noneSleepingUntil(stopped + kStopBound));
  }
  EXPECT_EQ(logged("tor stopped"), 3);
  EXPECT_EQ(eventsUntilAllEnded(), std::vector<std::string>(3, kStarting));
}

// The stopped Tor may still hold the data directory: a start waits for its
// end, but no longer than the stop bound.
TEST_F(TorManagerTest, AStartRightAfterAStopWaitsForTheStoppedTorWithinTheBound) {
  for (const bool torEnds : {true, false}) {
    SCOPED_TRACE(torEnds ? "Tor ends late" : "Tor never ends");
    // Each round launches twice, the Tor to be stopped and its successor, so the stopped ones are
    // launches 0 and 2.
    const int stoppedLaunch = static_cast<int>(launcher_->scripts.size());
    const Clock::TimePoint stopped = clock_->now();
    manager_->Start();
    TorScript& stoppedTor = tor(stoppedLaunch);
    stoppedTor.onShutdown(TorScript::OnShutdown::ignore);
    manager_->Stop();
    // Start() blocks while the old Tor lives, so it needs a thread of its own while the test ends
    // that Tor or moves the clock.
    std::thread mainLoop([&] { manager_->Start(); });
    // The exit watcher and the start both wait until the bound.
    ASSERT_TRUE(clock_->sleepingUntil(stopped + kStopBound, 2));
    // In one round the exit alone lets the start go on, with the clock standing still; in the
    // other the bound does. Both must lead to a second launch.
    if (torEnds) {
      stoppedTor.exit({});
    } else {
      clock_->advance(kStopBound);
    }
    mainLoop.join();
    ASSERT_EQ(launcher_->scripts.size(), static_cast<std::size_t>(stoppedLaunch + 2));
    if (torEnds) {
      EXPECT_EQ(stoppedTor.terminations(), 0);
    } else {
      EXPECT_TRUE(stoppedTor.waitUntilTerminated());
    }
    stoppedTor.endAsTerminated();
    manager_->Stop();
    manager_->AwaitTorEnd();
    // The next round's waits end at the same time: none of this one may be left.
    ASSERT_TRUE(clock_->noneSleepingUntil(stopped + kStopBound));
  }
}

// A task that has decided to send when the stop comes: the stop waits for
// that send, and nothing of the launch follows the `stopped` reply.
TEST_F(TorManagerTest, NothingOfAStoppedLaunchFollowsItsStoppedReply) {
  const std::string kStopped = R"({"event":"stopped"})";
  for (const std::string& pauseAt : {progressEvent(100, "Done"), readyEvent(0)}) {
    SCOPED_TRACE(pauseAt);
    PausingSender sender(events_, pauseAt);
    LockWaits lockWaits;
    createManager(startDetachedThread, &sender, &lockWaits);
    manager_->Start();
    tor(0).write(bootstrapped(100, "Done"));
    ASSERT_TRUE(sender.waitUntilPaused());
    std::thread mainLoop([&] {
      manager_->Stop();
      sender.send(events::stopped());
    });
    // With the check and the send as two steps the reply would overtake the
    // paused send; the stop must wait for it instead.
    EXPECT_TRUE(lockWaits.awaitWaiter(mainLoop.get_id())) << "the stop did not wait for the send";
    const std::vector<std::string> beforeTheRelease = events_.untaken();
    EXPECT_EQ(std::count(beforeTheRelease.begin(), beforeTheRelease.end(), kStopped), 0);
    sender.release();
    mainLoop.join();
    // A ready event that was not under way may come before the stop, never after.
    const std::vector<std::string> withReady = {kStarting, progressEvent(100, "Done"),
                                                readyEvent(0), kStopped};
    const std::vector<std::string> withoutReady = {kStarting, progressEvent(100, "Done"),
                                                   kStopped};
    const std::vector<std::string> sent = eventsUntilAllEnded();
    if (pauseAt == readyEvent(0)) {
      EXPECT_EQ(sent, withReady);
    } else {
      EXPECT_TRUE(sent == withReady || sent == withoutReady) << ::testing::PrintToString(sent);
    }
    launcher_->scripts.clear();
  }
}

TEST_F(TorManagerTest, AnUnexpectedExitWaitsForTheLastLinesWithinAGrace) {
  manager_->Start();
  tor(0).write(bootstrapped(20, "Handshake") + "first words\n");
  ASSERT_TRUE(tor(0).waitUntilRead());
  tor(0).exit(fail("exit status 1"));
  // Waiting for the rest of the output, a second at most.
  ASSERT_TRUE(clock_->sleepingUntil(kT0 + seconds(1)));
  // At 999 ms the report is still held back, so the line written next can still be part of it.
  clock_->advance(milliseconds(999));
  ASSERT_TRUE(clock_->sleepingUntil(kT0 + seconds(1)));
  tor(0).write("last words\n");
  ASSERT_TRUE(tor(0).waitUntilRead());
  EXPECT_EQ(events_.untaken(),
            (std::vector<std::string>{kStarting, progressEvent(20, "Handshake")}));
  clock_->advance(milliseconds(1));
  // The message joins the exit error and the last line of output. "last words" replaces "first
  // words" because it was read within the grace.
  const std::string stopped = "Tor stopped unexpectedly: exit status 1 (last words)";
  EXPECT_EQ(eventsUntilAllEnded(),
            (std::vector<std::string>{kStarting, progressEvent(20, "Handshake"),
                                      R"({"event":"error","message":")" + stopped + R"("})"}));
  EXPECT_EQ(logged(stopped), 1);
  EXPECT_EQ(tor(0).terminations(), 0);
}

TEST_F(TorManagerTest, UnexpectedExitsAreReportedOnceTheOutputEnds) {
  const struct {
    std::string output;
    Result<void> exit;
    std::string message;
  } cases[] = {
      {"a\nb\n", fail("exit status 3"), "Tor stopped unexpectedly: exit status 3 (b)"},
      {"", {}, "Tor stopped unexpectedly"},
      {"\n", {}, "Tor stopped unexpectedly ()"},
      {"no line feed", fail("signal: killed"),
       "Tor stopped unexpectedly: signal: killed (no line feed)"},
  };
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    SCOPED_TRACE(cases[i].message);
    manager_->Start();
    EXPECT_EQ(events_.next(), kStarting);
    tor(i).write(cases[i].output);
    tor(i).exit(cases[i].exit);
    // The end of the output completes the report at once, so no case here has to move the clock.
    tor(i).endOutput();
    EXPECT_EQ(events_.next(), R"({"event":"error","message":")" + cases[i].message + R"("})");
    EXPECT_EQ(encodeEvent(manager_->Status()), statusEvent(false, false, i, 0));
  }
}

TEST_F(TorManagerTest, LaunchFailuresAreReportedAndRecordNothing) {
  std::filesystem::rename(torProgram(), torProgram() + ".away");
  manager_->Start();
  const std::string missing = "Tor is not installed for Velmora (missing " + torProgram() +
                              "). Re-run the Velmora Tor installer.";
  EXPECT_EQ(events_.next(), R"({"event":"error","message":)" + encodeJsonString(missing) + "}");
  EXPECT_EQ(launcher_->starts.size(), 0u);

  std::filesystem::rename(torProgram() + ".away", torProgram());
  launcher_->startFailure = Error("mkdir /state/data: permission denied");
  manager_->Start();
  EXPECT_EQ(events_.next(),
            R"({"event":"error","message":"mkdir /state/data: permission denied"})");
  EXPECT_EQ(encodeEvent(manager_->Status()),
            R"({"connected":false,"event":"status","percent":0,"ready":false,"running":false,"socksPort":0})");
  EXPECT_EQ(logged("start failed: " + missing), 1);
  EXPECT_EQ(logged("start failed: mkdir /state/data: permission denied"), 1);
}

// A helper that found no free slot never launches, and says why at every start.
TEST_F(TorManagerTest, WithoutASlotEveryStartFailsWithItsReason) {
  const std::string reason = "all 8 helper slots of the state folder /s are in use";
  // Gets an error in place of the slot's files. Each start must repeat that reason without
  // reaching the launcher.
  manager_ = std::make_unique<TorManager>(
      std::unexpected(Error(reason)), events_,
      TorManagerOptions{
          .bundleDir = (dir_ / "bundle").string(), .launcher = launcher_, .clock = clock_});
  for (int i = 0; i < 2; ++i) {
    manager_->Start();
    EXPECT_EQ(events_.next(), R"({"event":"error","message":)" + encodeJsonString(reason) + "}");
  }
  EXPECT_EQ(launcher_->starts.size(), 0u);
  EXPECT_EQ(logged("start failed: " + reason), 2);
  EXPECT_EQ(manager_->NewIdentity().error().message(), "Tor is not connected");
}

// A launch whose waiter, exit watcher, output reader or event watcher cannot
// start stops its Tor and fails like any launch, recording nothing; the next
// launch works.
TEST_F(TorManagerTest, ALaunchWithoutItsThreadsFailsAndStopsTor) {
  for (int failing = 1; failing <= 4; ++failing) {
    SCOPED_TRACE("thread " + std::to_string(failing));
    createManager(failingStarter(failing));
    const int launch = 2 * (failing - 1);
    manager_->Start();
    EXPECT_EQ(events_.next(),
              R"({"event":"error","message":"could not start a thread: none for this test"})");
    EXPECT_EQ(tor(launch).terminations(), 1);
    EXPECT_EQ(encodeEvent(manager_->Status()),
              R"({"connected":false,"event":"status","percent":0,"ready":false,"running":false,"socksPort":0})");
    EXPECT_EQ(logged("start failed: could not start a thread: none for this test"), failing);
    EXPECT_EQ(logged("tor pid " + std::to_string(1000 + launch) + " socks " +
                     std::to_string(ScriptedLauncher::socksPortOf(launch)) + " control " +
                     std::to_string(ScriptedLauncher::socksPortOf(launch) + 1)),
              0);
    manager_->Start();
    EXPECT_EQ(events_.next(), kStarting);
    tor(launch + 1).write(bootstrapped(10, "Connected"));
    EXPECT_EQ(events_.next(), progressEvent(10, "Connected"));
    manager_->Stop();
    EXPECT_TRUE(tor(launch + 1).waitUntilAskedToShutDown());
  }
}

// An abandoned launch's tasks that did start do nothing: Tor's lines, its
// deadline and its exit say nothing, and only the failure is sent.
TEST_F(TorManagerTest, AnAbandonedLaunchsStartedTasksSendAndLogNothing) {
  createManager(failingStarter(4));  // all but the event watcher start
  manager_->Start();
  EXPECT_EQ(events_.next(),
            R"({"event":"error","message":"could not start a thread: none for this test"})");
  tor(0).write(bootstrapped(100, "Done"));
  clock_->advance(minutes(3));
  tor(0).exit(fail("exit status 1"));
  ASSERT_TRUE(tor(0).waitUntilReleased());
  EXPECT_EQ(events_.untaken(), std::vector<std::string>{});
  EXPECT_EQ(tor(0).terminations(), 1);
  EXPECT_EQ(tor(0).shutdownRequests(), 0);
  for (const std::string& message : logMessages()) {
    EXPECT_FALSE(message.starts_with("tor: ") || message.starts_with("Tor stopped") ||
                 message == "bootstrap timeout" || message == "tor stopped")
        << message;
  }
}

// Goes through the real check, so the tests compare settings in the form the manager receives.
// ASSERT cannot be used in a function that returns a value, so a rejected line records a failure
// and yields empty settings.
NetworkSettings withBridges(std::vector<std::string> lines) {
  NetworkRequest request;
  request.bridges = std::move(lines);
  auto settings = checkNetworkSettings(request);
  EXPECT_TRUE(settings) << settings.error().message();
  return settings ? *settings : NetworkSettings{};
}

// "secretcert" is a marker: the test below searches the log for it to show that bridge details
// stay out.
const std::string kObfs4Line =
    "obfs4 192.0.2.1:443 0123456789ABCDEF0123456789ABCDEF01234567 cert=secretcert iat-mode=0";

TEST_F(TorManagerTest, ARunningTorKeepsItsSettings) {
  const NetworkSettings bridges = withBridges({kObfs4Line});
  manager_->Start(bridges);
  EXPECT_EQ(events_.next(), kStarting);
  ASSERT_EQ(launcher_->starts.size(), 1u);
  EXPECT_EQ(launcher_->starts[0].network, bridges);
  EXPECT_EQ(logged("network settings: 1 bridge (obfs4)"), 1);
  for (const std::string& message : logMessages()) {
    EXPECT_EQ(message.find("secretcert"), std::string::npos) << message;
  }

  // The same settings: the usual reply. Others, or none: an error, and Tor runs on.
  manager_->Start(withBridges({"  Bridge " + kObfs4Line}));
  // The extra spaces and the "Bridge" keyword disappear in the check, so these settings equal the
  // running ones.
  EXPECT_EQ(events_.next(), progressEvent(0, "Starting"));
  const std::string stopFirst =
      R"({"event":"error","message":"Tor is already running with other bridge, proxy or port settings; send stop first"})";
  manager_->Start(withBridges({"192.0.2.9:9001"}));
  EXPECT_EQ(events_.next(), stopFirst);
  manager_->Start();
  EXPECT_EQ(events_.next(), stopFirst);
  EXPECT_EQ(launcher_->starts.size(), 1u);
  EXPECT_EQ(tor(0).terminations(), 0);
  EXPECT_EQ(encodeEvent(manager_->Status()), statusEvent(true, false, 0, 0));

  // Once it has stopped, other settings start a new Tor.
  manager_->Stop();
  manager_->Start();
  EXPECT_EQ(events_.next(), kStarting);
  ASSERT_EQ(launcher_->starts.size(), 2u);
  // The earlier bridges are not carried over: a start without settings launches Tor without any.
  EXPECT_EQ(launcher_->starts[1].network, NetworkSettings{});
}

TEST_F(TorManagerTest, ABridgeWhoseTransportIsMissingLaunchesNothing) {
  std::filesystem::remove(transportProgram("lyrebird"));
  manager_->Start(withBridges({"snowflake 192.0.2.3:80 url=https://broker/", kObfs4Line}));
  const std::string message =
      "The snowflake transport of the bridges is not installed for Velmora (missing " +
      transportProgram("lyrebird") + ").";
  EXPECT_EQ(events_.next(), R"({"event":"error","message":)" + encodeJsonString(message) + "}");
  EXPECT_EQ(launcher_->starts.size(), 0u);
  EXPECT_EQ(logged("start failed: " + message), 1);
}

// Each check before Tor starts, in its order: the first that fails is the
// error, and nothing is started. Entries of the wrong kind stand for what
// others could change, which needs the system's own means (the POSIX and
// Windows tests of the checks).
TEST_F(TorManagerTest, TheChecksBeforeALaunchRefuseInOrderAndStartNothing) {
  const std::string bundle = (dir_ / "bundle").make_preferred().string();
  const std::string state = (dir_ / "state").make_preferred().string();
  const auto makeFolder = [](const std::string& path) {
    return [path] {
      std::filesystem::remove(path);
      std::filesystem::create_directory(path);
    };
  };
  struct Case {
    const char* name;
    std::vector<std::function<void()>> prepare;
    NetworkSettings network;
    std::string error;
  };
  const Case cases[] = {
      {"a GeoIP file",
       {makeFolder(bundleFile("data/geoip6"))},
       {},
       "unsafe Tor bundle " + bundle + ": " +
           (std::filesystem::path("data") / "geoip6").make_preferred().string() +
           " is not a regular file"},
      {"the transport a bridge uses",
       {makeFolder(transportProgram("lyrebird"))},
       withBridges({kObfs4Line}),
       "unsafe Tor bundle " + bundle + ": " +
           (std::filesystem::path("pluggable_transports") /
            ("lyrebird" + std::string(platform::kExecutableSuffix)))
               .make_preferred()
               .string() +
           " is not a regular file"},
      {"no bridge needs it",
       {makeFolder(transportProgram("lyrebird"))},
       {},
       ""},
      {"the state folder's no-torrc",
       {makeFolder((dir_ / "state" / "no-torrc").string())},
       {},
       "unsafe state folder " + state + ": no-torrc is not a regular file"},
      {"the bundle comes first",
       {makeFolder((dir_ / "state" / "no-torrc").string()), makeFolder(bundleFile("data/geoip"))},
       {},
       "unsafe Tor bundle " + bundle + ": " +
           (std::filesystem::path("data") / "geoip").make_preferred().string() +
           " is not a regular file"},
  };
  int launches = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "bundle");
    std::filesystem::remove_all(dir_ / "state");
    installBundleAndState();
    createManager(startDetachedThread);
    for (const auto& step : c.prepare) step();
    manager_->Start(c.network);
    if (c.error.empty()) {
      EXPECT_EQ(events_.next(), kStarting);
      ++launches;
      manager_->Stop();
    } else {
      EXPECT_EQ(events_.next(), R"({"event":"error","message":)" + encodeJsonString(c.error) + "}");
      EXPECT_EQ(logged("start failed: " + c.error), 1);
    }
    EXPECT_EQ(launcher_->starts.size(), static_cast<std::size_t>(launches));
  }
}

TEST_F(TorManagerTest, TheVersionProbeRunsTheBundlesTorWithItsLimit) {
  EXPECT_EQ(manager_->TorVersion(), "0.4.8.10");
  ASSERT_EQ(launcher_->versionAsked.size(), 1u);
  EXPECT_EQ(launcher_->versionAsked[0].first, torProgram());
  EXPECT_EQ(launcher_->versionAsked[0].second, milliseconds(1234));
}

TEST_F(TorManagerTest, TheVersionProbeRunsNothingOfABundleItRefuses) {
  std::filesystem::remove(torProgram());
  std::filesystem::create_directory(torProgram());
  EXPECT_EQ(manager_->TorVersion(), "");
  EXPECT_EQ(launcher_->versionAsked.size(), 0u);
  const std::string inside =
      (std::filesystem::path("tor") / ("tor" + std::string(platform::kExecutableSuffix)))
          .make_preferred()
          .string();
  EXPECT_EQ(logged("tor --version not run: unsafe Tor bundle " +
                   (dir_ / "bundle").make_preferred().string() + ": " + inside +
                   " is not a regular file"),
            1);
}

const std::string kLostNoActivity =
    R"({"connected":false,"event":"connection","reason":"Tor sees no network activity"})";
const std::string kBack = R"({"connected":true,"event":"connection"})";

std::string lostStatus(int launch) {
  return R"({"connected":false,"event":"status","percent":100,"ready":true,"running":true,"socksPort":)" +
         std::to_string(ScriptedLauncher::socksPortOf(launch)) + "}";
}

// A ready Tor that loses its way out says so once, its status and a new
// identity say so until it comes back, and its return is news too.
TEST_F(TorManagerTest, AReadyTorsLostConnectionIsReportedUntilItIsBack) {
  manager_->Start();
  EXPECT_EQ(events_.next(), kStarting);
  tor(0).write(bootstrapped(100, "Done"));
  EXPECT_EQ(events_.next(), progressEvent(100, "Done"));
  EXPECT_EQ(events_.next(), readyEvent(0));
  tor(0).emit(NetworkLiveness{.up = false});
  EXPECT_EQ(events_.next(), kLostNoActivity);
  tor(0).emit(NetworkLiveness{.up = false});
  tor(0).emit(CircuitNotEstablished{"CLOCK_JUMPED"});
  tor(0).emit(NetworkLiveness{.up = true});
  ASSERT_TRUE(tor(0).waitUntilEventsTaken());
  EXPECT_EQ(events_.untaken(), std::vector<std::string>{});
  EXPECT_EQ(encodeEvent(manager_->Status()), lostStatus(0));
  EXPECT_EQ(manager_->NewIdentity().error().message(),
            "Tor has lost its connection: Tor sees no network activity");
  manager_->Start();
  EXPECT_EQ(events_.next(), readyEvent(0));
  tor(0).emit(CircuitEstablished{});
  EXPECT_EQ(events_.next(), kBack);
  EXPECT_EQ(encodeEvent(manager_->Status()), statusEvent(true, true, 0, 100));
  EXPECT_EQ(logged("tor events: subscribed"), 1);
  EXPECT_EQ(logged("tor connection lost: Tor sees no network activity"), 1);
  EXPECT_EQ(logged("tor connection back"), 1);
}

// Tor's problem reports while it starts, as Tor words them (never the
// problem's host: a bridge's address is a secret), and the helper's verdict,
// once per launch, with the log saying it once.
TEST_F(TorManagerTest, TorsProblemReportsAndTheVerdictReachTheExtensionWhileTorStarts) {
  const BootstrapStatus refused = torWarning("Connection refused", "CONNECTREFUSED");
  const std::string problem =
      R"({"event":"problem","percent":5,"phase":"conn","reason":"CONNECTREFUSED",)"
      R"("recommendation":"warn","summary":"Connecting to a relay","warning":"Connection refused"})";
  const std::string message =
      "Tor cannot reach the Tor network from here (Tor warns: Connection refused, at 5 %). This "
      "network may be blocking Tor; a bridge can get around that.";
  manager_->Start();
  EXPECT_EQ(events_.next(), kStarting);
  tor(0).emit(refused);
  EXPECT_EQ(events_.next(), problem);
  EXPECT_EQ(events_.next(),
            R"({"cause":"tor-warning","event":"verdict","message":")" + message +
                R"(","verdict":"blocked"})");
  tor(0).emit(refused);
  tor(0).write("Dec 16 09:00:01.000 [warn] Managed proxy \"lyrebird\" having PID 7 terminated "
               "with status code 1\n");
  ASSERT_TRUE(tor(0).waitUntilRead());
  ASSERT_TRUE(tor(0).waitUntilEventsTaken());
  EXPECT_EQ(events_.next(), problem);
  EXPECT_EQ(events_.untaken(), std::vector<std::string>{});
  EXPECT_EQ(logged("verdict: blocked (tor-warning): " + message), 1);
  // Once ready, a report is no problem of the start any more.
  tor(0).write(bootstrapped(100, "Done"));
  EXPECT_EQ(events_.next(), progressEvent(100, "Done"));
  EXPECT_EQ(events_.next(), readyEvent(0));
  tor(0).emit(refused);
  ASSERT_TRUE(tor(0).waitUntilEventsTaken());
  EXPECT_EQ(events_.untaken(), std::vector<std::string>{});
}

// No progress for the stall bound, on the launch's clock: each step forward
// starts the bound again; the time-out still comes at its time.
TEST_F(TorManagerTest, TimeWithoutProgressIsAVerdictBeforeTheTimeOut) {
  stallBound_ = seconds(30);
  createManager(startDetachedThread);
  manager_->Start();
  EXPECT_EQ(events_.next(), kStarting);
  ASSERT_TRUE(clock_->sleepingUntil(kT0 + seconds(30)));
  clock_->advance(seconds(10));
  tor(0).write(bootstrapped(10, "Connected"));
  EXPECT_EQ(events_.next(), progressEvent(10, "Connected"));
  clock_->advance(seconds(20));
  ASSERT_TRUE(clock_->sleepingUntil(kT0 + seconds(40)));
  EXPECT_EQ(events_.untaken(), std::vector<std::string>{});
  clock_->advance(seconds(10));
  EXPECT_EQ(events_.next(),
            R"({"cause":"no-progress","event":"verdict","message":"Tor cannot reach the Tor )"
            R"(network from here (no progress for 30 seconds at 10 %). This network may be )"
            R"(blocking Tor; a bridge can get around that.","verdict":"blocked"})");
  ASSERT_TRUE(clock_->sleepingUntil(kT0 + minutes(3)));
  clock_->advance(minutes(3) - seconds(40));
  EXPECT_EQ(events_.next(), kTimeout);
}

// A transport that keeps failing, with no progress between its failures.
TEST_F(TorManagerTest, ATransportsFailedConnectionsAreAVerdict) {
  const std::string failed =
      "Dec 16 09:00:01.000 [warn] Proxy Client: unable to connect OR connection (handshaking "
      "(proxy)) with [scrubbed] (\"general SOCKS server failure\")\n";
  manager_->Start();
  EXPECT_EQ(events_.next(), kStarting);
  tor(0).write(failed + failed);
  tor(0).write(bootstrapped(2, "Connecting to a proxy") + failed + failed);
  EXPECT_EQ(events_.next(), progressEvent(2, "Connecting to a proxy"));
  ASSERT_TRUE(tor(0).waitUntilRead());
  EXPECT_EQ(events_.untaken(), std::vector<std::string>{});
  tor(0).write(failed);
  EXPECT_EQ(events_.next(),
            R"({"cause":"transport-failures","event":"verdict","message":"Tor cannot reach the )"
            R"(Tor network from here (3 connections through the bridge's transport or the proxy )"
            R"(failed). This network may be blocking Tor; a bridge can get around that.",)"
            R"("verdict":"blocked"})");
}

// Automatic starts: one way after another through the bundle's built-in
// bridges, each try announced, moving on at a block.
class AutomaticStartTest : public TorManagerTest {
 protected:
  void SetUp() override {
    TorManagerTest::SetUp();
    std::ofstream(bundleFile("data/builtin-bridges.txt"))
        << "# for the tests\n"
        << kBuiltinObfs4 << "\n"
        << "snowflake 192.0.2.3:80 2B280B23E1107BB62ABFC40DDCC8824814F80A72 url=https://b.example/\n"
        << "meek_lite 192.0.2.20:80 url=https://m.example front=f.example\n";
    automatic_.automatic = Result<bool>(true);
  }
  // The tries end first: a Tor that ends would otherwise be a failed try,
  // and the next one would start.
  void TearDown() override {
    if (manager_) manager_->Stop();
    TorManagerTest::TearDown();
  }

  static std::string attempt(const std::string& way, int number) {
    return R"({"event":"attempt","number":)" + std::to_string(number) + R"(,"way":")" + way +
           R"("})";
  }
  // Tor's warning that the try is blocked, and the two events it makes.
  void blockTry(int launch) {
    tor(launch).emit(torWarning("Connection refused", "CONNECTREFUSED"));
    EXPECT_TRUE(next().starts_with(R"({"event":"problem")"));
    EXPECT_TRUE(next().starts_with(R"({"cause":"tor-warning","event":"verdict")"));
  }
  std::string next() { return events_.next().value_or("no event"); }
  std::string remembered() { return readFile(dir_ / "state" / "connection-way"); }
  static std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static constexpr const char* kBuiltinObfs4 =
      "obfs4 192.0.2.1:443 0123456789ABCDEF0123456789ABCDEF01234567 cert=AAAA iat-mode=0";
  NetworkRequest automatic_;
};

TEST_F(AutomaticStartTest, MovesOnAtEachBlockAndRemembersTheWayThatWorked) {
  manager_->StartAutomatically(automatic_);
  EXPECT_EQ(next(), attempt("direct", 1));
  EXPECT_EQ(next(), kStarting);
  blockTry(0);
  // The blocked try's Tor is asked to end; the next try waits for that.
  EXPECT_TRUE(tor(0).waitUntilAskedToShutDown());
  EXPECT_EQ(next(), attempt("snowflake", 2));
  EXPECT_EQ(next(), kStarting);
  EXPECT_EQ(encodeEvent(manager_->Status()), statusEvent(true, false, 1, 0));
  tor(1).write(bootstrapped(100, "Done"));
  EXPECT_EQ(next(), progressEvent(100, "Done"));
  EXPECT_EQ(next(), readyEvent(1));
  manager_->StartAutomatically(automatic_);
  EXPECT_EQ(next(), readyEvent(1));
  ASSERT_EQ(launcher_->starts.size(), 2u);
  EXPECT_TRUE(launcher_->starts[0].network.bridges.empty());
  ASSERT_EQ(launcher_->starts[1].network.bridges.size(), 1u);
  EXPECT_EQ(launcher_->starts[1].network.bridges[0].transport, "snowflake");
  // Once ready, a start with settings of its own is refused.
  manager_->Start();
  EXPECT_EQ(next(), R"({"event":"error","message":"Tor is already running with other bridge, )"
                    R"(proxy or port settings; send stop first"})");

  // The next automatic start goes straight to the remembered way.
  manager_->Stop();
  EXPECT_TRUE(tor(1).waitUntilAskedToShutDown());
  manager_->StartAutomatically(automatic_);
  EXPECT_EQ(remembered(), "snowflake\n");
  EXPECT_EQ(next(), attempt("snowflake", 1));
  EXPECT_EQ(next(), kStarting);
  EXPECT_EQ(logged("automatic connection: ready through snowflake"), 1);
  // Forgotten, it starts with direct again.
  manager_->Stop();
  EXPECT_EQ(manager_->ForgetConnection().value_or(false), true);
  EXPECT_EQ(manager_->ForgetConnection().value_or(true), false);
  EXPECT_TRUE(tor(2).waitUntilAskedToShutDown());
  manager_->StartAutomatically(automatic_);
  EXPECT_EQ(next(), attempt("direct", 1));
  EXPECT_EQ(next(), kStarting);
}

TEST_F(AutomaticStartTest, EndsWithOneErrorThatNamesEveryTry) {
  manager_->StartAutomatically(automatic_);
  EXPECT_EQ(next(), attempt("direct", 1));
  EXPECT_EQ(next(), kStarting);
  blockTry(0);
  EXPECT_EQ(next(), attempt("snowflake", 2));
  EXPECT_EQ(next(), kStarting);
  // A Tor that ends is a failed try; its error is not sent on its own.
  tor(1).write("last words\n");
  ASSERT_TRUE(tor(1).waitUntilRead());
  tor(1).exit(fail("exit status 1"));
  tor(1).endOutput();
  EXPECT_EQ(next(), attempt("obfs4", 3));
  EXPECT_EQ(next(), kStarting);
  blockTry(2);
  EXPECT_EQ(next(), attempt("meek_lite", 4));
  EXPECT_EQ(next(), kStarting);
  blockTry(3);
  // Direct was blocked: the distributor is asked last.
  EXPECT_EQ(next(), attempt("distributor", 5));
  const std::string message =
      "Tor could not connect to the Tor network. Tried: direct (blocked: tor-warning); snowflake "
      "(Tor stopped unexpectedly: exit status 1 (last words)); obfs4 (blocked: tor-warning); "
      "meek_lite (blocked: tor-warning); distributor (no distributor in this test).";
  EXPECT_EQ(next(), R"({"event":"error","message":")" + message + R"("})");
  EXPECT_EQ(logged("automatic connection: " + message), 1);
  EXPECT_EQ(encodeEvent(manager_->Status()).find(R"("running":true)"), std::string::npos);
  EXPECT_EQ(remembered(), "");
}

// No other way helps a computer without a network or with a wrong clock.
TEST_F(AutomaticStartTest, AnOfflineVerdictEndsTheTries) {
  manager_->StartAutomatically(automatic_);
  EXPECT_EQ(next(), attempt("direct", 1));
  EXPECT_EQ(next(), kStarting);
  tor(0).emit(torWarning("No route to host", "NOROUTE"));
  EXPECT_TRUE(next().starts_with(R"({"event":"problem")"));
  EXPECT_TRUE(next().starts_with(R"({"cause":"no-route","event":"verdict")"));
  EXPECT_EQ(next(),
            R"({"event":"error","message":"This computer seems to be offline: Tor found no route )"
            R"(to the Tor network (No route to host). Check the network connection, then connect )"
            R"(again. Tried: direct (offline: no-route)."})");
  EXPECT_EQ(launcher_->starts.size(), 1u);
}

// A stop while the tries run ends them at once: nothing of them follows the
// `stopped` the stop command sends, and no further Tor is started.
TEST_F(AutomaticStartTest, AStopEndsTheTriesAtOnce) {
  manager_->StartAutomatically(automatic_);
  EXPECT_EQ(next(), attempt("direct", 1));
  EXPECT_EQ(next(), kStarting);
  manager_->Stop();
  events_.send(events::stopped());
  EXPECT_TRUE(tor(0).waitUntilAskedToShutDown());
  tor(0).emit(torWarning("Connection refused", "CONNECTREFUSED"));
  EXPECT_EQ(eventsUntilAllEnded(), std::vector<std::string>{R"({"event":"stopped"})"});
  EXPECT_EQ(launcher_->starts.size(), 1u);
}

// Direct and every built-in way blocked: the distributor is asked for the
// country's settings, a built-in setting already tried is passed over, and
// its own bridges are tried and reach ready; they are not remembered.
TEST_F(AutomaticStartTest, OnceTheBuiltInWaysAreBlockedTheDistributorsSettingsAreTried) {
  const std::string own = "obfs4 198.51.100.7:443 2123456789ABCDEF0123456789ABCDEF01234567 cert=CCCC iat-mode=0";
  distributorAnswer_ = std::string(R"({"settings":[{"bridges":{"type":"obfs4","source":"builtin"}},)"
                                   R"({"bridges":{"type":"webtunnel2","source":"bridgedb","bridge_strings":["x"]}},)"
                                   R"({"bridges":{"type":"obfs4","source":"bridgedb","bridge_strings":[")") +
                       own + R"("]}}],"country":"ru"})";
  automatic_.country = Result<std::string>("ru");
  automatic_.proxy = Result<std::string>("socks5://192.0.2.5:1080");
  manager_->StartAutomatically(automatic_);
  int launch = 0;
  int number = 0;
  for (const char* way : {"direct", "snowflake", "obfs4", "meek_lite"}) {
    EXPECT_EQ(next(), attempt(way, ++number));
    // Snowflake cannot go through the proxy: that try fails before a Tor starts.
    if (std::string_view(way) == "snowflake") continue;
    EXPECT_EQ(next(), kStarting);
    blockTry(launch++);
  }
  EXPECT_EQ(next(), attempt("distributor", 5));
  EXPECT_EQ(next(), R"({"event":"attempt","number":6,"source":"bridgedb","way":"obfs4"})");
  EXPECT_EQ(next(), kStarting);
  ASSERT_EQ(distributorRequests_.size(), 1u);
  EXPECT_EQ(distributorRequests_[0],
            R"(circumvention/settings {"transports":["obfs4","snowflake","webtunnel","meek"],"country":"ru"})");
  // Through the request's proxy, within what is left of the three minutes.
  ASSERT_EQ(distributorProxies_.size(), 1u);
  ASSERT_TRUE(distributorProxies_[0]);
  EXPECT_EQ(distributorProxies_[0]->address, "192.0.2.5:1080");
  EXPECT_EQ(distributorBounds_[0], milliseconds(60000));
  tor(3).write(bootstrapped(100, "Done"));
  EXPECT_EQ(next(), progressEvent(100, "Done"));
  EXPECT_EQ(next(), readyEvent(3));
  ASSERT_EQ(launcher_->starts.size(), 4u);
  ASSERT_EQ(launcher_->starts[3].network.bridges.size(), 1u);
  EXPECT_EQ(launcher_->starts[3].network.bridges[0].line, own);
  EXPECT_EQ(logged("automatic connection: the distributor gave 2 settings"), 1);
  // The tries log their end after the ready event, stopped or not; the
  // manager waits for them as it goes.
  manager_->Stop();
  manager_.reset();
  EXPECT_EQ(logged("automatic connection: ready through the distributor's settings"), 1);
  EXPECT_EQ(remembered(), "");
}

// The distributor is never asked while the direct way is not known to be blocked.
TEST_F(AutomaticStartTest, TheDistributorIsNotAskedUnlessTheDirectWayIsBlocked) {
  manager_->StartAutomatically(automatic_);
  EXPECT_EQ(next(), attempt("direct", 1));
  EXPECT_EQ(next(), kStarting);
  // A Tor that ends tells nothing of the network.
  tor(0).exit(fail("exit status 1"));
  tor(0).endOutput();
  int launch = 1;
  for (const char* way : {"snowflake", "obfs4", "meek_lite"}) {
    EXPECT_EQ(next(), attempt(way, launch + 1));
    EXPECT_EQ(next(), kStarting);
    blockTry(launch++);
  }
  EXPECT_TRUE(next().starts_with(R"({"event":"error","message":"Tor could not connect)"));
  EXPECT_TRUE(distributorRequests_.empty());
}

// The time-out bounds all the tries together.
TEST_F(AutomaticStartTest, TheTimeOutBoundsAllTheTries) {
  manager_->StartAutomatically(automatic_);
  EXPECT_EQ(next(), attempt("direct", 1));
  EXPECT_EQ(next(), kStarting);
  clock_->advance(minutes(2));
  blockTry(0);
  EXPECT_EQ(next(), attempt("snowflake", 2));
  EXPECT_EQ(next(), kStarting);
  ASSERT_TRUE(clock_->sleepingUntil(kT0 + minutes(3)));
  clock_->advance(minutes(1));
  EXPECT_EQ(next(),
            R"({"event":"error","message":"Tor could not connect to the Tor network within 3 )"
            R"(minutes. Your network may block Tor. Tried: direct (blocked: tor-warning); )"
            R"(snowflake (Tor could not connect to the Tor network within 3 minutes. Your network )"
            R"(may block Tor.)."})");
  EXPECT_EQ(launcher_->starts.size(), 2u);
}

// A connection that found no route, while none is open: Tor itself reports no
// problem when connect() fails at once.
TEST_F(TorManagerTest, AConnectionWithNoRouteBeforeReadyIsTheOfflineVerdict) {
  using State = OrConnectionStatus::State;
  manager_->Start();
  EXPECT_EQ(events_.next(), kStarting);
  tor(0).emit(OrConnectionStatus{.state = State::failed, .id = "1", .reason = "CONNECTREFUSED"});
  tor(0).emit(OrConnectionStatus{.state = State::failed, .id = "2", .reason = "NOROUTE"});
  EXPECT_EQ(events_.next(),
            R"({"cause":"no-route","event":"verdict","message":"This computer seems to be )"
            R"(offline: Tor found no route to the Tor network (no route to host). Check the )"
            R"(network connection, then connect again.","verdict":"offline"})");
  // The line is logged once the event is out; the watcher has done so when it takes the next.
  ASSERT_TRUE(tor(0).waitUntilEventsTaken());
  EXPECT_EQ(logged("verdict: offline (no-route): This computer seems to be offline: Tor found no "
                   "route to the Tor network (no route to host). Check the network connection, "
                   "then connect again."),
            1);
}

// Before ready the bootstrap is what counts; after a stop nothing does.
TEST_F(TorManagerTest, EventsCountOnlyWhileTheLaunchIsReadyAndCurrent) {
  manager_->Start();
  tor(0).emit(NetworkLiveness{.up = false});
  ASSERT_TRUE(tor(0).waitUntilEventsTaken());
  tor(0).write(bootstrapped(100, "Done"));
  ASSERT_TRUE(tor(0).waitUntilRead());
  EXPECT_EQ(encodeEvent(manager_->Status()), statusEvent(true, true, 0, 100));
  // A Tor still up after the stop still sends events on the connection.
  tor(0).onShutdown(TorScript::OnShutdown::ignore);
  manager_->Stop();
  tor(0).emit(CircuitNotEstablished{"CLOCK_JUMPED"});
  ASSERT_TRUE(tor(0).waitUntilEventsTaken());
  EXPECT_EQ(events_.takeAll(),
            (std::vector<std::string>{kStarting, progressEvent(100, "Done"), readyEvent(0)}));
  EXPECT_EQ(logged("tor connection lost: Tor's circuits stopped working (CLOCK_JUMPED)"), 0);
}

// Tor's control port opens a moment after Tor starts: the subscription is
// tried again after a pause, and given up (logged) after a bound.
TEST_F(TorManagerTest, TheSubscriptionIsRetriedWithinABound) {
  launcher_->failingSubscriptions = 2;
  manager_->Start();
  for (int attempt = 1; attempt <= 2; ++attempt) {
    ASSERT_TRUE(clock_->sleepingUntil(kT0 + milliseconds(100) * attempt));
    EXPECT_EQ(tor(0).subscriptionAttempts(), attempt);
    clock_->advance(milliseconds(100));
  }
  ASSERT_TRUE(tor(0).waitUntilSubscribing(3));
  tor(0).write(bootstrapped(100, "Done"));
  EXPECT_TRUE(events_.waitUntilSent(readyEvent(0), kBound));
  tor(0).emit(NetworkLiveness{.up = false});
  EXPECT_TRUE(events_.waitUntilSent(kLostNoActivity, kBound));
  EXPECT_EQ(logged("tor events: subscribed"), 1);
}

// Starts threads and counts those that have ended: of a running Tor's tasks,
// only the event watcher ends by itself. The count outlives the test's body.
class EndCounter {
 public:
  ThreadStarter starter() {
    return [state = state_](ThreadTask task) {
      return startDetachedThread([state, task = std::move(task)]() mutable {
        task();
        std::lock_guard lock(state->mu);
        ++state->ended;
        state->changed.notify_all();
      });
    };
  }
  bool waitUntilEnded(int count) {
    std::unique_lock lock(state_->mu);
    return state_->changed.wait_for(lock, kBound, [&] { return state_->ended >= count; });
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable changed;
    int ended = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_F(TorManagerTest, TheSubscriptionIsGivenUpAfterItsBound) {
  EndCounter tasks;
  createManager(tasks.starter());
  launcher_->failingSubscriptions = 1000;
  manager_->Start();
  ASSERT_TRUE(clock_->sleepingUntil(kT0 + milliseconds(100)));
  clock_->advance(seconds(30));
  ASSERT_TRUE(tasks.waitUntilEnded(1));
  EXPECT_EQ(tor(0).subscriptionAttempts(), 2);
  EXPECT_EQ(logged("tor events: dial tcp 127.0.0.1:9151: refused"), 1);
  EXPECT_EQ(logged("tor events: subscribed"), 0);
}

// A line that breaks the format ends the subscription, logged; the launch goes on.
TEST_F(TorManagerTest, ABrokenEventLineEndsTheSubscription) {
  EndCounter tasks;
  createManager(tasks.starter());
  manager_->Start();
  tor(0).write(bootstrapped(100, "Done"));
  ASSERT_TRUE(tor(0).waitUntilRead());
  tor(0).emit(fail("line longer than 4096 bytes"));
  tor(0).emit(NetworkLiveness{.up = false});
  ASSERT_TRUE(tasks.waitUntilEnded(1));
  EXPECT_EQ(logged("tor events: line longer than 4096 bytes"), 1);
  EXPECT_EQ(encodeEvent(manager_->Status()), statusEvent(true, true, 0, 100));
}

}  // namespace
}  // namespace velmora::testing
