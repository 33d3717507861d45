#include "channel/output_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "channel/frame.h"
#include "fake_streams.h"

namespace velmora {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// An error event whose JSON text is exactly `size` bytes long.
Event eventOfSize(std::size_t size) {
  const std::size_t bare = encodeEvent({{"event", "error"s}, {"message", ""s}}).size();
  return {{"event", "error"s}, {"message", std::string(size - bare, 'm')}};
}

std::string frameOfEvent(const Event& event) { return frameOf(encodeEvent(event)); }

// Lets a number of threads begin together. Not std::latch: with MinGW-w64's
// GCC 12 it waits on a condition variable that its count-down notifies without
// the waiter's mutex, so a wake-up can be lost and the test hangs.
class StartGate {
 public:
  explicit StartGate(int count) : waiting_(count) {}

  void arriveAndWait() {
    std::unique_lock lock(mu_);
    if (--waiting_ == 0) opened_.notify_all();
    opened_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable opened_;
  int waiting_;
};

// Splits a recorded stream into frame bodies; fails the test on a partial frame.
std::vector<std::string> bodiesOf(std::string_view stream) {
  std::vector<std::string> bodies;
  while (!stream.empty()) {
    EXPECT_GE(stream.size(), 4u) << "partial header";
    if (stream.size() < 4) break;
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i) {
      size = (size << 8) | static_cast<unsigned char>(stream[static_cast<std::size_t>(i)]);
    }
    stream.remove_prefix(4);
    EXPECT_GE(stream.size(), size) << "partial body";
    if (stream.size() < size) break;
    bodies.emplace_back(stream.substr(0, size));
    stream.remove_prefix(size);
  }
  return bodies;
}

TEST(OutputWriter, HeaderIsLittleEndianSize) {
  struct HeaderCase {
    std::size_t size;
    std::string_view header;
  };
  constexpr HeaderCase kCases[] = {
      {19, "\x13\x00\x00\x00"sv},
      {0x0201, "\x01\x02\x00\x00"sv},
      {0x011170, "\x70\x11\x01\x00"sv},
  };
  for (const HeaderCase& c : kCases) {
    SCOPED_TRACE(c.size);
    const Event event = c.size == 19 ? Event{{"event", "stopped"s}} : eventOfSize(c.size);
    ASSERT_EQ(encodeEvent(event).size(), c.size);
    RecordingSink sink;
    OutputWriter writer(sink);
    writer.send(event);
    const std::string bytes = sink.bytes();
    EXPECT_EQ(bytes.substr(0, 4), c.header);
    EXPECT_EQ(bytes.substr(4), encodeEvent(event));
  }
}

TEST(OutputWriter, EveryFrameIsOneWrite) {
  // Frames of 4 header bytes plus the JSON text, small to far beyond a pipe's capacity.
  for (const std::size_t frameSize :
       {std::size_t{40}, std::size_t{4096}, std::size_t{4097}, std::size_t{100000}}) {
    SCOPED_TRACE(frameSize);
    const Event event = eventOfSize(frameSize - 4);
    const Event small = {{"event", "stopped"s}};
    RecordingSink sink;
    OutputWriter writer(sink);
    writer.send(event);
    writer.send(small);
    const std::vector<std::string> writes = sink.writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], frameOfEvent(event));
    EXPECT_EQ(writes[1], frameOfEvent(small));
  }
}

TEST(OutputWriter, NothingIsWrittenAfterAFailedWrite) {
  struct FailureCase {
    std::string_view name;
    std::size_t firstSize;  // JSON size of the event whose writing fails
  };
  constexpr FailureCase kCases[] = {
      {"small frame fails", 19},
      {"large frame fails", 10000},
  };
  const Event stopped = {{"event", "stopped"s}};
  for (const FailureCase& c : kCases) {
    SCOPED_TRACE(std::string(c.name));
    RecordingSink sink(1);  // only the first write succeeds
    OutputWriter writer(sink);
    writer.send(stopped);
    const Event failing = c.firstSize == 19 ? stopped : eventOfSize(c.firstSize);
    writer.send(failing);
    const std::size_t attemptsAfterFailure = sink.attempts();
    EXPECT_EQ(attemptsAfterFailure, 2u);
    writer.send(stopped);
    writer.send(eventOfSize(10000));
    EXPECT_EQ(sink.attempts(), attemptsAfterFailure);
    EXPECT_EQ(sink.bytes(), frameOfEvent(stopped));
  }
}

TEST(OutputWriter, HeldFramesGoOutWholeAndInOrderInOneWrite) {
  const Event a = events::error("a");
  const Event b = events::error("b");
  const Event last = events::error("c");
  // Two of these reach the bound.
  const Event half = eventOfSize(OutputWriter::kHeldBound / 2 - 4);
  enum class Step { hold, send, writeHeld };
  struct Case {
    std::string_view name;
    std::vector<std::pair<Step, const Event*>> steps;
    std::vector<std::vector<const Event*>> writes;  // the frames of each write
  };
  const std::vector<Case> cases = {
      {"held until written",
       {{Step::hold, &a}, {Step::hold, &b}, {Step::writeHeld, nullptr}},
       {{&a, &b}}},
      {"a send takes the held ones along", {{Step::hold, &a}, {Step::send, &b}}, {{&a, &b}}},
      {"nothing held, nothing written", {{Step::writeHeld, nullptr}, {Step::send, &a}}, {{&a}}},
      {"held at the bound are written",
       {{Step::hold, &half}, {Step::hold, &half}, {Step::hold, &last}},
       {{&half, &half}}},
      {"written twice",
       {{Step::hold, &a}, {Step::writeHeld, nullptr}, {Step::writeHeld, nullptr}},
       {{&a}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    RecordingSink sink;
    OutputWriter writer(sink);
    for (const auto& [step, event] : c.steps) {
      if (step == Step::hold) writer.hold(*event);
      if (step == Step::send) writer.send(*event);
      if (step == Step::writeHeld) writer.writeHeld();
    }
    std::vector<std::string> expected;
    for (const auto& frames : c.writes) {
      std::string write;
      for (const Event* event : frames) write += frameOfEvent(*event);
      expected.push_back(write);
    }
    EXPECT_EQ(sink.writes(), expected);
  }
}

TEST(OutputWriter, AFailedWriteOfHeldFramesIsReportedOnce) {
  RecordingSink sink(0);  // every write fails
  OutputWriter writer(sink);
  std::vector<std::string> reported;
  writer.onFailure([&](const Error& error) { reported.push_back(error.message()); });
  writer.holding().send(events::error("a"));
  writer.hold(events::error("b"));
  EXPECT_EQ(sink.attempts(), 0u);
  EXPECT_TRUE(reported.empty());
  writer.writeHeld();
  EXPECT_EQ(sink.attempts(), 1u);
  EXPECT_EQ(reported, std::vector<std::string>{"write /dev/stdout: broken pipe"});
  writer.hold(events::error("c"));
  writer.send(events::error("d"));
  writer.writeHeld();
  EXPECT_EQ(sink.attempts(), 1u);
  EXPECT_EQ(reported.size(), 1u);
}

// Frames held by the request reader never keep back an event of another
// thread: it goes out at once, behind them.
TEST(OutputWriter, AnotherThreadsEventIsNotHeldBack) {
  RecordingSink sink;
  OutputWriter writer(sink);
  const Event reply = events::error("reply");
  const Event progress = events::progress(50, "Loading relay descriptors");
  writer.hold(reply);
  std::thread other([&] { writer.send(progress); });
  other.join();
  EXPECT_EQ(sink.writes(), std::vector<std::string>{frameOfEvent(reply) + frameOfEvent(progress)});
  writer.hold(reply);
  EXPECT_EQ(sink.writes().size(), 1u);
}

TEST(OutputWriter, ConcurrentSendersProduceWholeFrames) {
  constexpr std::int64_t kPerThread = 300;
  // Every seventh event is larger than a Wine pipe holds.
  auto eventFor = [](const std::string& sender, std::int64_t i) {
    const std::size_t padding = i % 7 == 0 ? 5000 : static_cast<std::size_t>(i);
    return Event{
        {"event", "progress"s}, {"percent", i}, {"summary", sender + std::string(padding, '.')}};
  };
  // Either sender writes each frame, or "a" holds them, as the request reader does.
  for (const bool aHolds : {false, true}) {
    SCOPED_TRACE(aHolds ? "a holds" : "both send");
    RecordingSink sink;
    OutputWriter writer(sink);
    StartGate start(2);
    auto sendAll = [&](const std::string& sender) {
      start.arriveAndWait();
      for (std::int64_t i = 0; i < kPerThread; ++i) {
        if (aHolds && sender == "a") {
          writer.hold(eventFor(sender, i));
          if (i % 10 == 9) writer.writeHeld();
        } else {
          writer.send(eventFor(sender, i));
        }
      }
    };
    std::thread a(sendAll, "a");
    std::thread b(sendAll, "b");
    a.join();
    b.join();
    writer.writeHeld();

    // Each body is an event of one sender, in that sender's order.
    std::int64_t nextA = 0;
    std::int64_t nextB = 0;
    for (const std::string& body : bodiesOf(sink.bytes())) {
      if (body == encodeEvent(eventFor("a", nextA))) {
        ++nextA;
      } else if (body == encodeEvent(eventFor("b", nextB))) {
        ++nextB;
      } else {
        ADD_FAILURE() << "unexpected frame: " << body.substr(0, 80);
        break;
      }
    }
    EXPECT_EQ(nextA, kPerThread);
    EXPECT_EQ(nextB, kPerThread);
  }
}

}  // namespace
}  // namespace velmora
