// Tor flooding its output, with and without line ends, while the extension
// keeps sending requests: every request is answered, the helper's memory
// stays bounded, the pipe is drained (Tor finishes writing and exits), and the
// ready event leaves whenever its line can be read.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "fixture.h"
#include "script_lines.h"
#include "soak_platform.h"

namespace velmora::testing {
namespace {

constexpr int kStatusPerRound = 100;

struct Flood {
  std::string name;
  std::vector<std::string> script;  // ends with `exit 0`, added below
  bool ready;                       // whether the ready event leaves
  std::string lastLine;             // the line the exit message names, "" for none
};

std::string readyLine() { return bootstrapLine(100, "Done"); }

std::vector<Flood> floods(std::uint64_t bytes) {
  const std::string n = std::to_string(bytes);
  std::vector<std::string> longLines;
  for (std::uint64_t i = 0; i < bytes / 65536; ++i) longLines.push_back("longline 65535");
  longLines.push_back("out " + readyLine());
  return {
      {"lines", {"flood " + n, "out " + readyLine()}, true, readyLine()},
      {"longest_lines", longLines, true, readyLine()},
      {"no_line_ends_after_ready", {"out " + readyLine(), "floodnolf " + n}, true, readyLine()},
      // A line over 65,535 bytes ends the reading of lines: the 100 % line
      // behind it is drained unread, so no ready event can follow.
      {"no_line_ends_before_ready", {"floodnolf " + n, "out " + readyLine()}, false, ""},
  };
}

TEST(FloodSoak, RequestsAreAnsweredAndMemoryStaysBounded) {
  const std::uint64_t bytes = soakScale().floodBytes;
  for (const Flood& flood : floods(bytes)) {
    SCOPED_TRACE(flood.name);
    Fixture fixture("soak-flood");
    std::vector<std::string> script = flood.script;
    script.push_back("exit 0");
    std::string text;
    for (const std::string& command : script) text += command + "\n";
    fixture.installTor(text);

    HelperProcess helper(fixture.environment());
    const std::int64_t pid = helper.process().pid();
    helper.request(R"({"cmd":"status"})");
    ASSERT_TRUE(helper.nextEvent());
    const std::int64_t idlePeak = peakResidentBytes(pid);

    const auto started = std::chrono::steady_clock::now();
    helper.request(R"({"cmd":"start"})");
    std::string batch;
    for (int i = 0; i < kStatusPerRound; ++i) batch += frameOf(R"({"cmd":"status"})");
    int rounds = 0;
    bool ready = false;
    std::optional<std::string> exitMessage;
    while (!exitMessage) {
      helper.writeRaw(batch);
      ++rounds;
      for (int statuses = 0; statuses < kStatusPerRound;) {
        const auto event = helper.nextEvent();
        ASSERT_TRUE(event) << "round " << rounds << ": a status request went unanswered";
        if (isStatusEvent(*event)) {
          ++statuses;
        } else if (event->starts_with(R"({"event":"ready")")) {
          ready = true;
        } else if (event->starts_with(R"({"event":"error")")) {
          exitMessage = *event;
        } else {
          ASSERT_TRUE(event->starts_with(R"({"event":"progress")")) << *event;
        }
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::int64_t peak = peakResidentBytes(pid);
    std::cout << flood.name << ": " << bytes / (1 << 20) << " MiB in " << seconds << " s ("
              << static_cast<double>(bytes) / (1 << 20) / seconds << " MiB/s), "
              << rounds * kStatusPerRound << " status requests answered, peak resident "
              << idlePeak / 1024 << " KiB idle -> " << peak / 1024 << " KiB\n";

    EXPECT_EQ(ready, flood.ready);
    const std::string expected = flood.lastLine.empty()
                                     ? R"({"event":"error","message":"Tor stopped unexpectedly"})"
                                     : R"({"event":"error","message":"Tor stopped unexpectedly ()" +
                                           jsonText(flood.lastLine) + ")\"}";
    EXPECT_EQ(exitMessage, expected);
    if (!kSanitizerRuntime && idlePeak > 0) {
      EXPECT_LE(peak, idlePeak + soakScale().floodPeakSlack);
    }
    helper.closeInput();
    EXPECT_TRUE(helper.wait());
  }
}

}  // namespace
}  // namespace velmora::testing
