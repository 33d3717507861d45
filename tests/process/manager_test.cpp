// TorManager in this process, with a short bootstrap time-out, the stand-in as
// Tor, and the events it sends collected in a queue.

#include <condition_variable>
#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "base/log.h"
#include "channel/event.h"
#include "fixture.h"
#include "log_lines.h"
#include "os_probe.h"
#include "script_lines.h"
#include "stand_in_record.h"
#include "tor/tor_manager.h"

namespace velmora::testing {
namespace {

using std::chrono::milliseconds;

class EventQueue {
 public:
  void push(const Event& event) {
    std::lock_guard lock(mu_);
    events_.push_back(encodeEvent(event));
    changed_.notify_all();
  }
  std::optional<std::string> next(milliseconds bound = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    if (!changed_.wait_for(lock, bound, [&] { return !events_.empty(); })) return std::nullopt;
    std::string event = events_.front();
    events_.pop_front();
    return event;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> events_;
};

class ManagerTest : public ::testing::Test {
 protected:
  void create(const std::string& script, milliseconds timeout,
              ThreadStarter startThread = startDetachedThread) {
    fixture_.installTor(script);
    for (const auto& [name, value] : fixture_.environment()) setEnvironment(name, value);
    std::filesystem::create_directories(fixture_.stateDir());
    logger::toFile(*platform::createTruncated(utf8(fixture_.stateDir() / "helper.log")));
    manager_ = newTorManager(utf8(fixture_.stateDir()),
                             {.bootstrapTimeout = timeout,
                              .send = [this](const Event& e) { events_.push(e); },
                              .startThread = std::move(startThread)});
  }
  void start(const std::string& script, milliseconds timeout) {
    create(script, timeout);
    manager_->Start();
  }
  void TearDown() override {
    if (manager_) manager_->Stop();
    logger::toNowhere();
  }

  Fixture fixture_{"manager"};
  EventQueue events_;
  std::shared_ptr<TorManager> manager_;
};

const std::string kStarting = R"({"event":"progress","percent":0,"summary":"Starting Tor"})";
const std::string kTimeout =
    R"({"event":"error","message":"Tor could not connect to the Tor network within 3 minutes. Your network may block Tor."})";

TEST_F(ManagerTest, ABootstrapThatTakesTooLongIsGivenUp) {
  start(lines({"record " + fixture_.path("record"), "out " + bootstrapLine(10, "Connected"), "hang"}),
        milliseconds(300));
  EXPECT_EQ(events_.next(), kStarting);
  EXPECT_EQ(events_.next(), R"({"event":"progress","percent":10,"summary":"Connected"})");
  EXPECT_EQ(events_.next(), kTimeout);
  ASSERT_TRUE(fixture_.waitForFile("record"));
  const StandInRecord record = parseRecord(fixture_.readFile("record"));
  ASSERT_EQ(record.args.size(), 27u);
  EXPECT_TRUE(eventually([&] { return processGone(record.pid); }));
  EXPECT_EQ(encodeEvent(manager_->Status()),
            R"({"event":"status","percent":10,"ready":false,"running":false,"socksPort":)" +
                record.args[6].substr(10) + "}");
  // The terminated Tor's exit is not reported again.
  EXPECT_EQ(events_.next(milliseconds(500)), std::nullopt);
  const auto log = logMessages(fixture_.log());
  EXPECT_TRUE(contains(log, "bootstrap timeout"));
  EXPECT_EQ(std::count(log.begin(), log.end(), "tor stopped"), 1);
}

TEST_F(ManagerTest, ReadinessInTimeCancelsTheTimeOut) {
  // Long enough for a slow process start (Wine), short enough to wait out.
  start(lines({"out " + bootstrapLine(100, "Done"), "hang"}), milliseconds(2000));
  EXPECT_EQ(events_.next(), kStarting);
  EXPECT_EQ(events_.next(), R"({"event":"progress","percent":100,"summary":"Done"})");
  EXPECT_TRUE(events_.next().value_or("").starts_with(R"({"event":"ready")"));
  // Past the time-out: nothing may come.
  EXPECT_EQ(events_.next(milliseconds(2500)), std::nullopt);
  EXPECT_FALSE(contains(logMessages(fixture_.log()), "bootstrap timeout"));
}

TEST_F(ManagerTest, AStopBeforeTheTimeOutEndsTheLaunchSilently) {
  start(lines({"out " + bootstrapLine(10, "Connected"), "hang"}), milliseconds(2000));
  EXPECT_EQ(events_.next(), kStarting);
  EXPECT_EQ(events_.next(), R"({"event":"progress","percent":10,"summary":"Connected"})");
  manager_->Stop();
  EXPECT_EQ(events_.next(milliseconds(2500)), std::nullopt);
  const auto log = logMessages(fixture_.log());
  EXPECT_FALSE(contains(log, "bootstrap timeout"));
  EXPECT_EQ(std::count(log.begin(), log.end(), "tor stopped"), 1);
}

// Starts every thread asked for but the `failing`-th (counting from 1), which
// fails as on a system that has no thread to give.
ThreadStarter failingStarter(int failing) {
  auto calls = std::make_shared<int>(0);
  return [calls, failing](std::function<void()> task) -> Result<void> {
    if (++*calls == failing) return fail("could not start a thread: none for this test");
    return startDetachedThread(std::move(task));
  };
}

bool noChildLeft() { return childProcesses(platform::currentProcessId()).empty(); }

// A launch whose waiter, exit watcher or output reader cannot start stops
// its Tor and fails like any launch; the next launch works.
TEST_F(ManagerTest, ALaunchWithoutItsThreadsFailsAndStopsTor) {
  for (int failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE("thread " + std::to_string(failing));
    create(lines({"out " + bootstrapLine(10, "Connected"), "hang"}), std::chrono::minutes(3),
           failingStarter(failing));
    manager_->Start();
    EXPECT_EQ(events_.next(),
              R"({"event":"error","message":"could not start a thread: none for this test"})");
    EXPECT_EQ(encodeEvent(manager_->Status()),
              R"({"event":"status","percent":0,"ready":false,"running":false,"socksPort":0})");
    EXPECT_TRUE(eventually(noChildLeft));
    EXPECT_TRUE(contains(logMessages(fixture_.log()),
                         "start failed: could not start a thread: none for this test"));
    manager_->Start();
    EXPECT_EQ(events_.next(), kStarting);
    EXPECT_EQ(events_.next(), R"({"event":"progress","percent":10,"summary":"Connected"})");
    manager_->Stop();
    EXPECT_TRUE(eventually(noChildLeft));
  }
}

// A version probe whose threads cannot all start reports no version and
// leaves no probe running; the next probe works.
TEST_F(ManagerTest, AVersionProbeWithoutItsThreadsReportsNoVersion) {
  for (int failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE("thread " + std::to_string(failing));
    create(lines({"[version]", "out Tor version 0.4.9.3."}), std::chrono::minutes(3),
           failingStarter(failing));
    EXPECT_EQ(manager_->TorVersion(), "");
    EXPECT_TRUE(eventually(noChildLeft));
    EXPECT_EQ(manager_->TorVersion(), "0.4.9.3");
  }
}

}  // namespace
}  // namespace velmora::testing
