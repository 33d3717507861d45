#include "distributor/transport_arguments.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::distributor {
namespace {

TEST(TransportArguments, EscapesBackslashEqualsAndSemicolonInKeysAndValues) {
  EXPECT_EQ(encodeTransportArguments({{"url", "https://a.example/"}, {"front", "b.example"}}),
            "url=https://a.example/;front=b.example");
  EXPECT_EQ(encodeTransportArguments({{"k;=\\", "v=;\\x"}}), "k\\;\\=\\\\=v\\=\\;\\\\x");
  EXPECT_EQ(encodeTransportArguments({}), "");
}

TEST(TransportArguments, ShortArgumentsFillTheUserNameAndTheNulBytePassword) {
  auto credentials = socksCredentialsFor({{"targets", "https://a.example|b.example+c.example"}});
  ASSERT_TRUE(credentials) << credentials.error().message();
  EXPECT_EQ(credentials->user, "targets=https://a.example|b.example+c.example");
  EXPECT_EQ(credentials->password, std::string(1, '\0'));
}

TEST(TransportArguments, LongArgumentsContinueIntoThePassword) {
  // "url=" and 251 bytes: 255 in the user name exactly; one more moves to the password.
  auto exact = socksCredentialsFor({{"url", std::string(251, 'a')}});
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->user.size(), 255u);
  EXPECT_EQ(exact->password, std::string(1, '\0'));

  auto longer = socksCredentialsFor({{"url", std::string(252, 'a') + "b"}});
  ASSERT_TRUE(longer);
  EXPECT_EQ(longer->user, "url=" + std::string(251, 'a'));
  EXPECT_EQ(longer->password, "ab");
}

TEST(TransportArguments, NoneOrMoreThanTwoFieldsAreErrors) {
  EXPECT_EQ(socksCredentialsFor({}).error().message(), "the transport has no arguments");
  EXPECT_TRUE(socksCredentialsFor({{"url", std::string(506, 'a')}}));
  EXPECT_EQ(socksCredentialsFor({{"url", std::string(507, 'a')}}).error().message(),
            "the transport's arguments are longer than SOCKS5 can carry");
}

}  // namespace
}  // namespace velmora::distributor
