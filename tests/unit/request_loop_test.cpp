// The request loop over a fake input: requests run in order on the reading
// thread, slow ones and those behind them on the command lane, and the loop
// ends with the input, a bad frame or a failed write, whatever still runs.
// The replies of requests read together go out in one write, before the
// next read.

#include "app/helper/request_loop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "channel/frame.h"
#include "channel/output_writer.h"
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

// The reply the test's commands send for `cmd`.
Event reply(const std::string& cmd) { return events::error(cmd); }
std::string replyFrame(const std::string& cmd) { return frameOf(encodeEvent(reply(cmd))); }

// "slow" is slow; what a command does besides being recorded is up to the test.
struct Loop {
  SessionEnd end;
  Ran ran;
  std::function<void(const Request&)> alsoDo = [](const Request&) {};
  RecordingSink output;
  OutputWriter writer{output};
  Commands commands{.run =
                        [this](const Request& r, EventSender& replies) {
                          alsoDo(r);
                          ran.add(r.Cmd);
                          replies.send(reply(r.Cmd));
                        },
                    .isSlow = [](const Request& r) { return r.Cmd == "slow"; }};
  // Its thread outlives the test, idle, as it outlives the helper's loop.
  std::shared_ptr<CommandLane> lane =
      CommandLane::start([this](const Request& r) { runRequest(commands, end, r, writer); },
                         startDetachedThread)
          .value();

  void serve(ByteSource& source, bool withLane = true) {
    serveRequests(source, commands, withLane ? lane.get() : nullptr, end, writer);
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
      {"ends inside a body",
       {request("a") + request("b").substr(0, 6)},
       {"a"},
       EndCause::Kind::inputEnded,
       ""},
      {"bad size",
       {request("a") + std::string(4, '\0') + request("b")},
       {"a"},
       EndCause::Kind::unreadableFrame,
       "bad message size 0"},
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

// What one write carries: the replies to these commands, in order.
std::string repliesTo(const std::vector<std::string>& cmds) {
  std::string frames;
  for (const std::string& cmd : cmds) frames += replyFrame(cmd);
  return frames;
}

TEST(RequestLoop, RepliesToRequestsReadTogetherAreWrittenTogether) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    bool withLane;
    std::vector<std::vector<std::string>> writes;  // the replies of each write
  };
  const std::string abc = request("a") + request("b") + request("c");
  const std::vector<Case> cases = {
      {"one read", {abc}, true, {{"a", "b", "c"}}},
      {"two reads", {request("a") + request("b"), request("c")}, true, {{"a", "b"}, {"c"}}},
      {"a request split between reads",
       {abc.substr(0, 20), abc.substr(20)},
       true,
       {{"a"}, {"b", "c"}}},
      {"byte by byte", piecesOf(abc, 1), true, {{"a"}, {"b"}, {"c"}}},
      // The lane writes its own at once, after those held before it.
      {"a slow one between",
       {request("a") + request("slow") + request("c")},
       true,
       {{"a"}, {"slow"}, {"c"}}},
      {"a slow one without a lane",
       {request("a") + request("slow") + request("c")},
       false,
       {{"a", "slow", "c"}}},
      {"a bad frame behind",
       {request("a") + request("b") + std::string(4, '\0')},
       true,
       {{"a", "b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loop loop;
    ChunkSource source(c.chunks);
    loop.serve(source, c.withLane);
    ASSERT_TRUE(loop.lane->awaitIdle(std::chrono::seconds(30)));
    std::vector<std::string> expected;
    for (const auto& cmds : c.writes) expected.push_back(repliesTo(cmds));
    EXPECT_EQ(loop.output.writes(), expected);
  }
}

// Calls `beforeRead` with the number of the read (from 1) before each read.
class WatchedSource final : public ByteSource {
 public:
  WatchedSource(std::vector<std::string> chunks, std::function<void(int)> beforeRead)
      : chunks_(std::move(chunks)), beforeRead_(std::move(beforeRead)) {}

  Result<std::size_t> read(std::span<char> buffer) override {
    beforeRead_(++reads_);
    return chunks_.read(buffer);
  }

 private:
  ChunkSource chunks_;
  std::function<void(int)> beforeRead_;
  int reads_ = 0;
};

// A read may wait for the browser for good: nothing it has asked for waits
// with it. Nor does the end of the loop, which the helper may not survive.
TEST(RequestLoop, RepliesAreWrittenBeforeTheNextReadAndBeforeTheEnd) {
  Loop loop;
  std::vector<std::string> writtenAtRead;
  WatchedSource source({request("a") + request("b"), request("c") + std::string(4, '\0')},
                       [&](int) { writtenAtRead.push_back(loop.output.bytes()); });
  loop.serve(source, false);
  EXPECT_EQ(writtenAtRead, (std::vector<std::string>{"", repliesTo({"a", "b"})}));
  EXPECT_EQ(loop.end.await().kind, EndCause::Kind::unreadableFrame);
  EXPECT_EQ(loop.output.bytes(), repliesTo({"a", "b", "c"}));
}

// The held replies' write fails when the input is read next: the helper
// learns of it then, and runs nothing read after it.
TEST(RequestLoop, AFailedWriteOfHeldRepliesEndsTheLoop) {
  Loop loop;
  RecordingSink failing(0);
  OutputWriter writer(failing);
  writer.onFailure([&](const Error& error) {
    loop.end.post({EndCause::Kind::outputFailed, error.message()});
  });
  ChunkSource source({request("a") + request("b"), request("c")});
  serveRequests(source, loop.commands, nullptr, loop.end, writer);
  const EndCause cause = loop.end.await();
  EXPECT_EQ(cause.kind, EndCause::Kind::outputFailed);
  EXPECT_EQ(cause.detail, "write /dev/stdout: broken pipe");
  EXPECT_EQ(failing.attempts(), 1u);
  EXPECT_EQ(loop.ran.all(), (std::vector<std::string>{"a", "b"}));
}

// The log and the replies into one sink, to see the order of their writes.
// A request alone in its read is logged before it runs, like any log line;
// the lines of those behind it in the same read wait with the replies, and
// go out before them.
TEST(RequestLoop, LinesOfRequestsReadBehindAnotherAreHeldAndWrittenBeforeTheReplies) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    // Each write: "L" and the log lines' commands, or "R" and the replies'.
    std::vector<std::string> writes;
  };
  const std::string abc = request("a") + request("b") + request("c");
  const std::vector<Case> cases = {
      {"one read", {abc}, {"La", "Lbc", "Rabc"}},
      {"two reads", {request("a") + request("b"), request("c")}, {"La", "Lb", "Rab", "Lc", "Rc"}},
      {"byte by byte", piecesOf(abc, 1), {"La", "Ra", "Lb", "Rb", "Lc", "Rc"}},
  };
  const auto stamp = [] { return LocalTime{2026, 1, 2, 3, 4, 5}; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loop loop;
    RecordingSink both;
    OutputWriter writer(both);
    logger::toSink(std::make_unique<ForwardingSink>(both), stamp);
    // What each command finds written when it runs.
    std::vector<std::string> writtenWhenRun;
    loop.alsoDo = [&](const Request&) { writtenWhenRun.push_back(both.bytes()); };
    ChunkSource source(c.chunks);
    serveRequests(source, loop.commands, nullptr, loop.end, writer);
    logger::toNowhere();

    std::vector<std::string> expected;
    for (const std::string& write : c.writes) {
      std::string bytes;
      for (const char cmd : write.substr(1)) {
        bytes += write[0] == 'L' ? "2026/01/02 03:04:05 request: " + std::string(1, cmd) + "\n"
                                 : replyFrame(std::string(1, cmd));
      }
      expected.push_back(bytes);
    }
    EXPECT_EQ(both.writes(), expected);
    ASSERT_EQ(writtenWhenRun.size(), 3u);
    EXPECT_TRUE(writtenWhenRun[0].ends_with("request: a\n"));
  }
}

TEST(CommandLane, WithoutAThreadThereIsNoLane) {
  auto lane = CommandLane::start([](const Request&) {}, testing::failingStarter(1));
  ASSERT_FALSE(lane);
  EXPECT_EQ(lane.error().message(), "could not start a thread: none for this test");
}

}  // namespace
}  // namespace velmora
