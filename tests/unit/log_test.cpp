#include <gtest/gtest.h>

#include <memory>
#include <string_view>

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

// Hands the logger's writes to a sink the test keeps.
class ForwardingSink final : public ByteSink {
 public:
  explicit ForwardingSink(RecordingSink& to) : to_(to) {}
  Result<void> writeAll(std::string_view data) override { return to_.writeAll(data); }

 private:
  RecordingSink& to_;
};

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

}  // namespace
}  // namespace velmora
