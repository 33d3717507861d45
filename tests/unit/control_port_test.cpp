// Tor's control port as the helper speaks to it: replies compared without
// the Unicode white space around them, and exchanges bounded in time.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "native_path.h"
#include "platform/network.h"
#include "tor/control_port.h"

namespace velmora {
namespace {

struct TrimCase {
  std::string_view name;
  std::string_view text;
  std::string_view trimmed;
};

constexpr TrimCase kTrimCases[] = {
    {"ASCII white space", " \t\r\n\v\f250 OK \t\r\n\v\f", "250 OK"},
    {"no-break space",
     "\xc2\xa0"
     "515 Bad\xc2\xa0",
     "515 Bad"},
    {"ideographic space",
     "\xe3\x80\x80"
     "x\xe3\x80\x80",
     "x"},
    {"line separator",
     "\xe2\x80\xa8"
     "x\xe2\x80\xa8",
     "x"},
    {"next line and narrow spaces",
     "\xc2\x85\xe2\x80\xaf"
     "x\xe2\x81\x9f\xe1\x9a\x80",
     "x"},
    {"en quad to hair space",
     "\xe2\x80\x80"
     "x\xe2\x80\x8a",
     "x"},
    {"zero width space is not white space", "\xe2\x80\x8bx\xe2\x80\x8b",
     "\xe2\x80\x8bx\xe2\x80\x8b"},
    {"byte order mark is not white space", "\xef\xbb\xbfx", "\xef\xbb\xbfx"},
    {"interior white space kept",
     " a b\xc2\xa0\xe3\x80\x80"
     "c\n",
     "a b\xc2\xa0\xe3\x80\x80"
     "c"},
    {"only white space", " \xc2\xa0\r\n", ""},
    {"empty", "", ""},
    {"lone A0 byte is not a no-break space", "\xa0x\xa0", "\xa0x\xa0"},
    {"invalid bytes at the edges stop trimming", " \xff x \xc2 ", "\xff x \xc2"},
    {"valid space after an invalid byte", "x\xe2\xc2\xa0", "x\xe2"},
    {"truncated ideographic space kept", "x\xe3\x80", "x\xe3\x80"},
};

TEST(TrimUnicodeSpace, Table) {
  for (const TrimCase& c : kTrimCases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(trimUnicodeSpace(c.text), c.trimmed);
  }
}

// Tor accepts the connection and never answers: the exchange ends at its
// time limit with the connection's reason. A listener that never accepts
// plays that Tor; the system completes the connection for it.
TEST(RequestNewCircuits, ASilentControlPortTimesOut) {
  const std::filesystem::path cookie =
      std::filesystem::temp_directory_path() / "velmora-silent-control-port.cookie";
  std::ofstream(cookie, std::ios::binary) << "0123456789abcdef";
  auto silent = platform::LoopbackListener::open();
  ASSERT_TRUE(silent) << silent.error().message();
  const auto port = silent->port();
  ASSERT_TRUE(port) << port.error().message();

  const auto asked = requestNewCircuits(*port, testing::native(cookie),
                                        {.exchange = std::chrono::milliseconds(50)});
  std::filesystem::remove(cookie);
  ASSERT_FALSE(asked);
  EXPECT_TRUE(asked.error().message().starts_with("read tcp 127.0.0.1:"))
      << asked.error().message();
  EXPECT_TRUE(
      asked.error().message().ends_with("->127.0.0.1:" + std::to_string(*port) + ": i/o timeout"))
      << asked.error().message();
}

}  // namespace
}  // namespace velmora
