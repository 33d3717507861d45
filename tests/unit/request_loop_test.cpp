// The request loop over a fake input: requests run in order on the reading
// thread, slow ones and those behind them on the command lane, and the loop
// ends with the input, a bad frame or a failed write, whatever still runs.

#include "app/helper/request_loop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "channel/frame.h"
#include "fake_streams.h"
#include "failing_starter.h"

namespace velmora {
namespace {

class Gate {
 public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    opened_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mu_);
    opened_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Counts the reads of the chunks it hands out, so that a command can wait
// until the loop has read what comes after it; with a gate, the input ends
// only once it is open.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(std::vector<std::string> chunks, Gate* endGate = nullptr)
      : chunks_(std::move(chunks)), endGate_(endGate) {}

  Result<std::size_t> read(std::span<char> buffer) override {
    auto n = chunks_.read(buffer);
    if (endGate_ != nullptr && n && *n == 0) endGate_->pass();
    std::lock_guard lock(mu_);
    ++reads_;
    changed_.notify_all();
    return n;
  }

  void awaitReads(int count) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return reads_ >= count; });
  }

 private:
  ChunkSource chunks_;
  Gate* const endGate_;
  std::mutex mu_;
  std::condition_variable changed_;
  int reads_ = 0;
};

// What ran, in order, from whichever thread.
class Ran {
 public:
  void add(const std::string& what) {
    std::lock_guard lock(mu_);
    ran_.push_back(what);
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mu_);
    return ran_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> ran_;
};

std::string request(const std::string& cmd) { return frameOf(R"({"cmd":")" + cmd + R"("})"); }

// "slow" is slow; what a command does besides being recorded is up to the test.
struct Loop {
  SessionEnd end;
  Ran ran;
  std::function<void(const Request&)> alsoDo = [](const Request&) {};
  Commands commands{.run =
                        [this](const Request& r) {
                          alsoDo(r);
                          ran.add(r.Cmd);
                        },
                    .isSlow = [](const Request& r) { return r.Cmd == "slow"; }};
  // Its thread outlives the test, idle, as it outlives the helper's loop.
  std::shared_ptr<CommandLane> lane =
      CommandLane::start([this](const Request& r) { runRequest(commands, end, r); },
                         startDetachedThread)
          .value();

  void serve(ByteSource& source, bool withLane = true) {
    BufferedReader input(source, 4096);
    serveRequests(input, commands, withLane ? lane.get() : nullptr, end);
  }
};

TEST(RequestLoop, RunsRequestsInOrderUntilTheInputEndsOrAFrameIsBad) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::vector<std::string> ran;
    EndCause::Kind kind;
    std::string detail;
  };
  const std::string three = request("a") + request("slow") + request("c");
  const std::vector<Case> cases = {
      {"whole", {three}, {"a", "slow", "c"}, EndCause::Kind::inputEnded, ""},
      {"byte by byte", piecesOf(three, 1), {"a", "slow", "c"}, EndCause::Kind::inputEnded, ""},
      {"ends inside a body", {request("a") + request("b").substr(0, 6)}, {"a"},
       EndCause::Kind::inputEnded, ""},
      {"bad size", {request("a") + std::string(4, '\0') + request("b")}, {"a"},
       EndCause::Kind::unreadableFrame, "bad message size 0"},
  };
  for (const Case& c : cases) {
    for (const bool withLane : {true, false}) {
      SCOPED_TRACE(c.name + (withLane ? ", with a lane" : ", without"));
      Loop loop;
      ChunkSource source(c.chunks);
      loop.serve(source, withLane);
      const EndCause cause = loop.end.await();
      EXPECT_EQ(cause.kind, c.kind);
      EXPECT_EQ(cause.detail, c.detail);
      ASSERT_TRUE(loop.lane->awaitIdle(std::chrono::seconds(30)));
      EXPECT_EQ(loop.ran.all(), c.ran);
    }
  }
}

// A slow command holds up neither the reading nor the news that the input
// has ended.
TEST(RequestLoop, TheInputsEndIsSeenWhileASlowCommandRuns) {
  Loop loop;
  Gate gate;
  loop.alsoDo = [&](const Request&) { gate.pass(); };
  ChunkSource source({request("slow")});
  loop.serve(source);  // returns with the slow command held at the gate
  EXPECT_EQ(loop.end.await().kind, EndCause::Kind::inputEnded);
  EXPECT_TRUE(loop.lane->busy());
  EXPECT_TRUE(loop.ran.all().empty());
  gate.open();
  ASSERT_TRUE(loop.lane->awaitIdle(std::chrono::seconds(30)));
  EXPECT_EQ(loop.ran.all(), std::vector<std::string>{"slow"});
}

// What comes in behind a slow command waits for it, even one that would
// run on the reading thread, and still runs when the input has ended
// meanwhile: it was read before the end.
TEST(RequestLoop, RequestsBehindASlowOneRunAfterIt) {
  Loop loop;
  CountingSource source({request("slow"), request("fast"), request("slow")});
  // The first slow one ends only once the input has ended (the fourth read).
  loop.alsoDo = [&, first = true](const Request& r) mutable {
    if (r.Cmd == "slow" && first) source.awaitReads(4);
    first = false;
  };
  loop.serve(source);
  EXPECT_EQ(loop.end.await().kind, EndCause::Kind::inputEnded);
  ASSERT_TRUE(loop.lane->awaitIdle(std::chrono::seconds(30)));
  EXPECT_EQ(loop.ran.all(), (std::vector<std::string>{"slow", "fast", "slow"}));
}

// A write that failed leaves nobody to answer: nothing more runs, here or on
// the lane, and the reading stops.
TEST(RequestLoop, AfterAFailedWriteNothingMoreRuns) {
  for (const std::string failing : {"fast", "slow"}) {
    SCOPED_TRACE(failing);
    Loop loop;
    Gate inputEnds;
    CountingSource source({request(failing), request("fast"), request("slow")}, &inputEnds);
    loop.alsoDo = [&](const Request& r) {
      if (r.Cmd != failing) return;
      // Behind a slow one, the next requests are on the lane by then.
      if (failing == "slow") source.awaitReads(3);
      loop.end.post({EndCause::Kind::outputFailed, "write /dev/stdout: broken pipe"});
      inputEnds.open();
    };
    loop.serve(source);
    ASSERT_TRUE(loop.lane->awaitIdle(std::chrono::seconds(30)));
    EXPECT_EQ(loop.end.await().kind, EndCause::Kind::outputFailed);
    EXPECT_EQ(loop.ran.all(), std::vector<std::string>{failing});
  }
}

TEST(CommandLane, WithoutAThreadThereIsNoLane) {
  auto lane = CommandLane::start([](const Request&) {}, testing::failingStarter(1));
  ASSERT_FALSE(lane);
  EXPECT_EQ(lane.error().message(), "could not start a thread: none for this test");
}

}  // namespace
}  // namespace velmora
