// What a launch keeps of its settings tells the same settings from others.

#include "tor/settings_fingerprint.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Checks that a fingerprint taken from one set of network settings matches an equal set and
// rejects changed ones. The settings built here have two bridges, a proxy with a name and
// password, and two ports, so that each case has something to remove, swap or alter. The
// fingerprint is made once, and every case is matched against it.
NetworkSettings full() {
  return {.bridges = {{"obfs4", "192.0.2.1:443",
                       "obfs4 192.0.2.1:443 0123456789ABCDEF0123456789ABCDEF01234567 "
                       "cert=secret iat-mode=0"},
                      {"", "192.0.2.9:9001", "192.0.2.9:9001"}},
          .proxy = Proxy{.kind = ProxyKind::socks5,
                         .address = "192.0.2.5:1080",
                         .username = "alice",
                         .password = "pa55word"},
          .reachablePorts = {80, 443}};
}

TEST(SettingsFingerprint, MatchesTheSameSettingsAndNoOthers) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since none of the lambdas captures anything.
    void (*change)(NetworkSettings&);
  };
  const Case cases[] = {
      {"no settings", [](NetworkSettings& s) { s = {}; }},
      {"a bridge less", [](NetworkSettings& s) { s.bridges.pop_back(); }},
      {"bridges swapped", [](NetworkSettings& s) { std::swap(s.bridges[0], s.bridges[1]); }},
      {"another bridge line", [](NetworkSettings& s) { s.bridges[0].line.back() = '1'; }},
      {"a piece of a line moved to its transport",
       [](NetworkSettings& s) {
         s.bridges[1].transport = "192.0.2.9";
         s.bridges[1].line = ":9001";
       }},
      {"no proxy", [](NetworkSettings& s) { s.proxy.reset(); }},
      {"another proxy kind", [](NetworkSettings& s) { s.proxy->kind = ProxyKind::http; }},
      {"another password", [](NetworkSettings& s) { s.proxy->password = "pa55worD"; }},
      {"the name's end moved into the password",
       [](NetworkSettings& s) {
         // The same trap for the credentials: "alic" + "epa55word" and "alice" + "pa55word" both
         // join to "alicepa55word".
         s.proxy->username = "alic";
         s.proxy->password = "epa55word";
       }},
      {"another port", [](NetworkSettings& s) { s.reachablePorts[1] = 8443; }},
      {"a port less", [](NetworkSettings& s) { s.reachablePorts.pop_back(); }},
  };
  const auto fingerprint = SettingsFingerprint::of(full());
  ASSERT_TRUE(fingerprint) << fingerprint.error().message();
  EXPECT_TRUE(fingerprint->matches(full()));
  for (const Case& c : cases) {
    // Each case starts from a new copy, so changes do not add up from one case to the next.
    NetworkSettings changed = full();
    c.change(changed);
    EXPECT_FALSE(fingerprint->matches(changed)) << c.name;
  }
  // Empty settings have a fingerprint of their own, which must match empty settings and not pass
  // for a wildcard.
  const auto none = SettingsFingerprint::of({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->matches({}));
  EXPECT_FALSE(none->matches(full()));
}

}  // namespace
}  // namespace velmora
