#include "tor/line_scrubber.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmora {
namespace {

constexpr std::string_view kUpper = "0123456789ABCDEF0123456789ABCDEF01234567";
constexpr std::string_view kLower = "0123456789abcdef0123456789abcdef01234567";
constexpr std::string_view kEd25519 = "AAAAC3NzaC1lZDI1NTE5AAAAIGrUlR+/aBcD1x4k9Ww";

struct ScrubCase {
  std::string name;
  std::string line;
  std::string scrubbed;
};

TEST(ScrubBridgeSecrets, Table) {
  const std::string upper(kUpper);
  const std::string lower(kLower);
  const std::string ed25519(kEd25519);
  const ScrubCase cases[] = {
      {"descriptor of a bridge",
       "new bridge descriptor 'bridge1' (fresh): $" + upper + "~bridge1 [" + ed25519 +
           "] at 127.0.0.1",
       "new bridge descriptor '[scrubbed]' (fresh): [scrubbed] [scrubbed] at [scrubbed]"},
      {"descriptor with both addresses",
       "new bridge descriptor 'b2' (cached): $" + upper + "~b2 [" + ed25519 +
           "] at 198.51.100.7 and [2001:db8::7]",
       "new bridge descriptor '[scrubbed]' (cached): [scrubbed] [scrubbed] at [scrubbed] and "
       "[scrubbed]"},
      {"firewall", "Bridge at '127.0.0.1:47110' isn't reachable by our firewall policy.",
       "Bridge at '[scrubbed]' isn't reachable by our firewall policy."},
      {"problem bootstrapping",
       "Problem bootstrapping. Stuck at 5% (conn): Connecting to a relay. (Connection refused; "
       "CONNECTREFUSED; count 1; recommendation warn; host " +
           upper + " at 198.51.100.7:9001)",
       "Problem bootstrapping. Stuck at 5% (conn): Connecting to a relay. (Connection refused; "
       "CONNECTREFUSED; count 1; recommendation warn; host [scrubbed] at [scrubbed])"},
      {"lower-case fingerprint", "host " + lower + " at", "host [scrubbed] at"},
      {"named fingerprint", "$" + lower + "=Named, next", "[scrubbed], next"},
      {"fingerprint after an equals sign", "fingerprint=" + upper, "fingerprint=[scrubbed]"},
      {"IPv6 with port", "at [2001:db8::7]:9001.", "at [scrubbed]."},
      {"IPv6 mapped IPv4", "at [::ffff:198.51.100.7]:443", "at [scrubbed]"},
      {"bare IPv6 ending a sentence", "at 2001:db8::7.", "at [scrubbed]."},
      {"bare IPv6 before a colon", "2001:db8::7: refused", "[scrubbed]: refused"},
      {"bare IPv6 written out", "at 2001:0db8:0000:0000:0000:0000:0000:0007 now",
       "at [scrubbed] now"},
      {"IPv4 in quotes and parentheses", "'10.1.2.3' (10.1.2.3:1)", "'[scrubbed]' ([scrubbed])"},
      {"port of six digits is not a port", "1.2.3.4:123456", "[scrubbed]:123456"},
      // What must stay as Tor wrote it.
      {"time stamp and level",
       "Jan 02 23:08:21.000 [notice] Bootstrapped 5% (conn): Connecting to a relay",
       "Jan 02 23:08:21.000 [notice] Bootstrapped 5% (conn): Connecting to a relay"},
      {"versions", "Tor 0.4.9.11 running on Linux with Libevent 2.1.12-stable, OpenSSL 3.0.19",
       "Tor 0.4.9.11 running on Linux with Libevent 2.1.12-stable, OpenSSL 3.0.19"},
      {"five numbers", "1.2.3.4.5", "1.2.3.4.5"},
      {"number over 255", "1.2.3.256", "1.2.3.256"},
      {"inside a word", "v1.2.3.4 x" + upper, "v1.2.3.4 x" + upper},
      {"39 hex digits", "$" + upper.substr(1), "$" + upper.substr(1)},
      {"41 hex digits", "$" + upper + "a", "$" + upper + "a"},
      {"a 64-digit digest", upper + upper.substr(0, 24), upper + upper.substr(0, 24)},
      {"42 base64 bytes in brackets", "[" + ed25519.substr(1) + "]", "[" + ed25519.substr(1) + "]"},
      {"colons of a message", "a: b:c 23:08:21", "a: b:c 23:08:21"},
      {"descriptor without its closing quote", "new bridge descriptor 'bridge1 (fresh)",
       "new bridge descriptor 'bridge1 (fresh)"},
      {"already scrubbed", "at [scrubbed]", "at [scrubbed]"},
      {"empty", "", ""},
  };
  for (const ScrubCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scrubBridgeSecrets(c.line), c.scrubbed);
  }
}

}  // namespace
}  // namespace velmora
