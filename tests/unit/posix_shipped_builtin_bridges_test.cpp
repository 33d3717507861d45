// The built-in bridges the packages ship pass the checks that any bridges
// pass, transport by transport, and say when they were taken.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "tor/builtin_bridges.h"
#include "tor/network_settings.h"

namespace velmora {
namespace {

TEST(ShippedBuiltinBridges, EachTransportsLinesPassAsBridgesAndTheFileIsDated) {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/packaging/builtin-bridges.txt");
  ASSERT_TRUE(in);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(Taken on \d{4}-\d{2}-\d{2} from)")));
  const struct {
    const char* transport;
    std::size_t atLeast;
  } cases[] = {{"obfs4", 5}, {"snowflake", 1}, {"meek_lite", 1}};
  for (const auto& c : cases) {
    const auto lines = builtinBridgeLines(text, c.transport);
    ASSERT_TRUE(lines) << lines.error().message();
    EXPECT_GE(lines->size(), c.atLeast) << c.transport;
    NetworkRequest request;
    request.bridges = *lines;
    const auto settings = checkNetworkSettings(request);
    ASSERT_TRUE(settings) << c.transport << ": " << settings.error().message();
    EXPECT_EQ(settings->bridges.size(), lines->size()) << c.transport;
  }
}

}  // namespace
}  // namespace velmora
