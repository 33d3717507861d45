// 100,000 pipelined requests while the extension reads nothing until the
// helper's output pipe is full, and Tor's progress lines compete for the same
// output: then everything is read. Nothing is lost or reordered, and neither
// the main loop nor the output reader deadlocks on the output lock.

#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "fixture.h"
#include "os_probe.h"
#include "script_lines.h"
#include "soak_platform.h"

namespace velmora::testing {
namespace {

constexpr int kProgressLines = 2000;
constexpr int kStatusEvery = 10;  // every tenth request is a status, the others unknown commands

std::string stepLine(int step) { return bootstrapLine(50, "step " + std::to_string(step)); }

// The replies of the main loop, in request order.
std::vector<std::string> expectedReplies(int requests) {
  std::vector<std::string> replies;
  for (int i = 0; i < requests; ++i) {
    replies.push_back(i % kStatusEvery == 0 ? R"({"event":"status")"
                                            : R"({"event":"error","message":"unknown command: n)" +
                                                  std::to_string(i) + R"("})");
  }
  return replies;
}

TEST(PipelinedSoak, BackPressureLosesAndReordersNothing) {
  const int requests = soakScale().pipelinedRequests;
  Fixture fixture("soak-pipelined");
  std::string script;
  for (int step = 0; step < kProgressLines; ++step) script += "out " + stepLine(step) + "\n";
  script += lines({"out " + bootstrapLine(100, "Done"), "hang"});
  fixture.installTor(script);

  HelperProcess client(fixture.environment(), "", {}, HelperProcess::Reading::onRequest);
  std::string burst = frameOf(R"({"cmd":"start"})");
  for (int i = 0; i < requests; ++i) {
    burst += frameOf(i % kStatusEvery == 0 ? std::string(R"({"cmd":"status"})")
                                           : R"({"cmd":"n)" + std::to_string(i) + R"("})");
  }
  std::thread writer([&] { client.writeRaw(burst); });

  // Read nothing until the helper's output pipe is full: from then on the
  // main loop and the output reader both wait inside a write.
  const std::size_t capacity = pipeCapacity(client.output());
  const bool filled =
      eventually([&] { return pipeFull(client.output()); }, std::chrono::seconds(120));
  std::cout << "output pipe of " << capacity << " bytes " << (filled ? "filled" : "never filled")
            << ": " << unreadBytes(client.output()) << " bytes unread\n";
  EXPECT_TRUE(filled);

  const auto reading = std::chrono::steady_clock::now();
  client.startReading();
  // "Starting Tor", each step, the 100 % line, ready, and one reply per request.
  const std::size_t total = 1 + kProgressLines + 2 + static_cast<std::size_t>(requests);
  const bool complete = client.waitForEvents(total, std::chrono::seconds(600));
  if (!complete) killOutright(client.process().pid());  // a deadlock: end it so the threads can end
  writer.join();
  ASSERT_TRUE(complete) << client.events().size() << " of " << total << " events";
  std::cout << total << " events read in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - reading).count()
            << " s\n";

  std::vector<std::string> replies;
  std::vector<std::string> progress;
  bool readyLast = false;
  const std::vector<std::string> events = client.events();
  EXPECT_EQ(events.front(), R"({"event":"progress","percent":0,"summary":"Starting Tor"})");
  for (std::size_t i = 1; i < events.size(); ++i) {
    const std::string& event = events[i];
    readyLast = event.starts_with(R"({"event":"ready")");
    if (isStatusEvent(event)) {
      replies.push_back(R"({"event":"status")");
    } else if (event.starts_with(R"({"event":"error")")) {
      replies.push_back(event);
    } else if (!readyLast) {
      progress.push_back(event);
    }
  }
  EXPECT_EQ(events.size(), total);
  EXPECT_TRUE(replies == expectedReplies(requests)) << "main-loop replies lost or reordered";
  std::vector<std::string> expectedProgress;
  for (int step = 0; step < kProgressLines; ++step) {
    expectedProgress.push_back(R"({"event":"progress","percent":50,"summary":"step )" +
                               std::to_string(step) + R"("})");
  }
  expectedProgress.push_back(R"({"event":"progress","percent":100,"summary":"Done"})");
  EXPECT_TRUE(progress == expectedProgress) << "progress events lost or reordered";
  // The ready event follows the 100 % progress event; main-loop replies may come in between.
  const auto hundred = std::find(events.begin(), events.end(), expectedProgress.back());
  EXPECT_TRUE(std::any_of(hundred, events.end(), [](const std::string& e) {
    return e.starts_with(R"({"event":"ready")");
  }));

  client.closeInput();
  EXPECT_TRUE(client.wait());
}

}  // namespace
}  // namespace velmora::testing
