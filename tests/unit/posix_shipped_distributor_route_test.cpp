// The route file the packages ship, read as the helper reads it.
#include "distributor/distributor_route.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace velmora::distributor {
namespace {

TEST(DistributorRoute, TheShippedFileIsReadable) {
  std::ifstream file(std::string(VELMORA_SOURCE_DIR) + "/packaging/distributor.txt");
  ASSERT_TRUE(file);
  std::stringstream text;
  text << file.rdbuf();
  auto route = parseDistributorRoute(text.str());
  ASSERT_TRUE(route) << route.error().message();
  EXPECT_EQ(route->host, "bridges.torproject.org");
  EXPECT_EQ(route->pathPrefix, "/moat/");
  EXPECT_TRUE(socksCredentialsFor(route->arguments));
}

}  // namespace
}  // namespace velmora::distributor
