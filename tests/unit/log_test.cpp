#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "fake_streams.h"

namespace velmora {
namespace {

struct EscapeCase {
  std::string_view text;
  std::string_view logged;
};

constexpr EscapeCase kEscapeCases[] = {
    {"start", "start"},
    {"", ""},
    {"C:\\Users\\p\\tor.exe \"quoted\" <b>&", "C:\\Users\\p\\tor.exe \"quoted\" <b>&"},
    {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"x\n2026/01/01 00:00:00 tor stopped", "x\\n2026/01/01 00:00:00 tor stopped"},
    {"a\r\nb\tc", "a\\r\\nb\\tc"},
    {"\x1B[31mred", "\\u001b[31mred"},
    {std::string_view("nul\0end", 7), "nul\\u0000end"},
    {"del\x7F", "del\\u007f"},
    {"next line \xC2\x85 and \xC2\x9F", "next line \\u0085 and \\u009f"},
    {"\xE2\x80\xA8sep\xE2\x80\xA9", "\\u2028sep\\u2029"},
    {"nbsp \xC2\xA0 stays", "nbsp \xC2\xA0 stays"},
    {"stray \xC2 and \xE2\x80", "stray \xC2 and \xE2\x80"},
};

TEST(LogEscape, ControlCharactersAreEscapedAndAllElseKept) {
  for (const EscapeCase& c : kEscapeCases) {
    EXPECT_EQ(logger::escapeControls(c.text), c.logged) << c.logged;
  }
}

TEST(Log, EachEntryIsOneStampedEscapedWriteToTheChosenSink) {
  RecordingSink written;
  logger::toSink(std::make_unique<ForwardingSink>(written),
                 [] { return LocalTime{2026, 1, 2, 3, 4, 5}; });
  logger::log("tor: a\nb");
  logger::log("");
  logger::toNowhere();
  logger::log("dropped");
  EXPECT_EQ(written.writes(), (std::vector<std::string>{"2026/01/02 03:04:05 tor: a\\nb\n",
                                                        "2026/01/02 03:04:05 \n"}));
}

TEST(Log, HeldEntriesGoOutWholeAndInOrderWithTheNextWrite) {
  enum class Step { log, hold, writeHeld, toNowhere };
  struct Case {
    std::string_view name;
    std::vector<std::pair<Step, std::string>> steps;
    std::vector<std::vector<std::string>> writes;  // the messages of each write
  };
  // Two of these reach the bound, with their time stamps.
  const std::string half(logger::kHeldBound / 2 - 21, 'h');
  const std::vector<Case> cases = {
      {"held until written",
       {{Step::hold, "a"}, {Step::hold, "b"}, {Step::writeHeld, ""}},
       {{"a", "b"}}},
      {"the next entry takes them along", {{Step::hold, "a"}, {Step::log, "b"}}, {{"a", "b"}}},
      {"nothing held, nothing written", {{Step::writeHeld, ""}, {Step::log, "a"}}, {{"a"}}},
      // "c" only when the sink is let go at the end.
      {"held at the bound are written",
       {{Step::hold, half}, {Step::hold, half}, {Step::hold, "c"}},
       {{half, half}, {"c"}}},
      {"the sink let go takes them",
       {{Step::hold, "a"}, {Step::toNowhere, ""}, {Step::log, "b"}},
       {{"a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    RecordingSink written;
    logger::toSink(std::make_unique<ForwardingSink>(written),
                   [] { return LocalTime{2026, 1, 2, 3, 4, 5}; });
    for (const auto& [step, message] : c.steps) {
      if (step == Step::log) logger::log(message);
      if (step == Step::hold) logger::hold(message);
      if (step == Step::writeHeld) logger::writeHeld();
      if (step == Step::toNowhere) logger::toNowhere();
    }
    logger::toNowhere();
    std::vector<std::string> expected;
    for (const auto& messages : c.writes) {
      std::string write;
      for (const std::string& message : messages) write += "2026/01/02 03:04:05 " + message + "\n";
      expected.push_back(write);
    }
    EXPECT_EQ(written.writes(), expected);
  }
}

}  // namespace
}  // namespace velmora
