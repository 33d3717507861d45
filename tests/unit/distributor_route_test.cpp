#include "distributor/distributor_route.h"

#include <gtest/gtest.h>


namespace velmora::distributor {
namespace {

TEST(DistributorRoute, ReadsTheAddressAndTheTransportsArguments) {
  auto route = parseDistributorRoute(
      "# how to get there\n\n"
      "distributor https://bridges.torproject.org/moat\r\n"
      "meek_lite  targets=https://a.example|b.example+c.example\tfoo=x=y\n");
  ASSERT_TRUE(route) << route.error().message();
  EXPECT_EQ(route->host, "bridges.torproject.org");
  EXPECT_EQ(route->pathPrefix, "/moat/");
  EXPECT_EQ(route->transport, "meek_lite");
  const TransportArguments expected{{"targets", "https://a.example|b.example+c.example"}, {"foo", "x=y"}};
  EXPECT_EQ(route->arguments, expected);
}

TEST(DistributorRoute, RefusesWhatWouldChangeWhereTheRequestGoes) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"meek_lite url=http://x/\n", "no distributor line"},
      {"distributor https://d.example/\n", "no transport line"},
      {"distributor http://d.example/\nmeek_lite url=x\n", "line 1: the distributor's address must start with https://"},
      {"distributor https://d.example:8443/\nmeek_lite url=x\n", "line 1: the distributor's address names no host"},
      {"distributor https://user@d.example/\nmeek_lite url=x\n", "line 1: the distributor's address names no host"},
      {"distributor https://d.example/a?b\nmeek_lite url=x\n",
       "line 1: the distributor's path may hold no spaces, queries or fragments"},
      {"distributor https://d.example/ https://e.example/\nmeek_lite url=x\n",
       "line 1: give the distributor's address alone"},
      {"distributor https://d.example/\ndistributor https://e.example/\n", "line 2: given twice"},
      {"distributor https://d.example/\nobfs4 cert=x\n", "line 2: the distributor is reached through meek_lite alone"},
      {"distributor https://d.example/\nmeek_lite\n", "line 2: meek_lite needs its arguments"},
      {"distributor https://d.example/\nmeek_lite =x\n", "line 2: an argument must be key=value"},
  };
  for (const auto& c : cases) {
    auto route = parseDistributorRoute(c.text);
    ASSERT_FALSE(route) << c.text;
    EXPECT_EQ(route.error().message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace velmora::distributor
