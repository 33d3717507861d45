// The lines a managed transport prints, one at a time and as the sequence of
// its start.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "distributor/transport_messages.h"

namespace velmora::distributor {
namespace {

using Kind = TransportMessageKind;

struct LineCase {
  std::string line;
  Kind kind;
  std::string name;
  std::int64_t port;
  std::string text;
};

TEST(TransportMessages, ReadsEachKindOfLine) {
  const std::vector<LineCase> cases = {
      {"VERSION 1", Kind::version, "", 0, ""},
      {"VERSION-ERROR no-version", Kind::versionError, "", 0, "no-version"},
      {"ENV-ERROR  no TOR_PT_STATE_LOCATION", Kind::envError, "", 0, "no TOR_PT_STATE_LOCATION"},
      {"CMETHOD meek_lite socks5 127.0.0.1:41917", Kind::method, "meek_lite", 41917, ""},
      {"CMETHOD meek_lite socks5 127.0.0.1:1 ARGS:url=x", Kind::method, "meek_lite", 1, ""},
      {"CMETHOD-ERROR meek_lite no  such\x1b[2J method", Kind::methodError, "meek_lite", 0,
       "no  such[2J method"},
      {"CMETHODS DONE", Kind::methodsDone, "", 0, ""},
      {"PROXY DONE", Kind::proxyDone, "", 0, ""},
      // The message may repeat the proxy's credentials: it is not kept.
      {"PROXY-ERROR bad socks5://user:secret@proxy", Kind::proxyError, "", 0, ""},
      {"LOG SEVERITY=notice MESSAGE=\"up\"", Kind::ignored, "", 0, ""},
      {"STATUS TRANSPORT=meek_lite CONNECT=Success", Kind::ignored, "", 0, ""},
      {"CMETHODS", Kind::ignored, "", 0, ""},
      {"SMETHOD obfs4 0.0.0.0:1", Kind::ignored, "", 0, ""},
      {"", Kind::ignored, "", 0, ""},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    auto message = parseTransportLine(c.line);
    ASSERT_TRUE(message.has_value()) << message.error().message();
    EXPECT_EQ(message->kind, c.kind);
    EXPECT_EQ(message->name, c.name);
    EXPECT_EQ(message->port, c.port);
    EXPECT_EQ(message->text, c.text);
  }
}

TEST(TransportMessages, RefusesWhatCannotBeUsed) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"VERSION 2", "the transport speaks version 2 of the managed-transport protocol, not 1"},
      {"VERSION", "the transport printed a malformed VERSION line"},
      {"VERSION 1 2", "the transport printed a malformed VERSION line"},
      {"CMETHOD meek_lite socks4 127.0.0.1:1080",
       "the transport offers meek_lite over socks4, not socks5"},
      {"CMETHOD meek_lite socks5 0.0.0.0:1080",
       "the transport offers meek_lite at 0.0.0.0:1080, not on 127.0.0.1"},
      {"CMETHOD meek_lite socks5 127.0.0.10:1080",
       "the transport offers meek_lite at 127.0.0.10:1080, not on 127.0.0.1"},
      {"CMETHOD meek_lite socks5 [::1]:1080",
       "the transport offers meek_lite at [::1]:1080, not on 127.0.0.1"},
      {"CMETHOD meek_lite socks5 127.0.0.1:65536",
       "the transport printed a malformed CMETHOD line"},
      {"CMETHOD meek_lite socks5 127.0.0.1:0", "the transport printed a malformed CMETHOD line"},
      {"CMETHOD meek_lite socks5 127.0.0.1:80x", "the transport printed a malformed CMETHOD line"},
      {"CMETHOD meek_lite socks5 127.0.0.1:", "the transport printed a malformed CMETHOD line"},
      {"CMETHOD meek_lite socks5", "the transport printed a malformed CMETHOD line"},
      {"CMETHOD-ERROR meek_lite", "the transport printed a malformed CMETHOD-ERROR line"},
  };
  for (const auto& [line, error] : cases) {
    SCOPED_TRACE(line);
    auto message = parseTransportLine(line);
    ASSERT_FALSE(message.has_value());
    EXPECT_EQ(message.error().message(), error);
  }
}

TEST(TransportMessages, SafeTextDropsControlsAndInvalidBytesAndStopsAtItsBound) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text", "plain text"},
      {"bell\x07 tab\t cr\r del\x7f c1\xc2\x85 end", "bell tab cr del c1 end"},
      {"bad\xff\xc3 utf-8 \xc3\xa9t\xc3\xa9", "bad utf-8 \xc3\xa9t\xc3\xa9"},
      {std::string(250, 'a'), std::string(200, 'a')},
      // A character that would cross the bound is left out whole.
      {std::string(199, 'a') + "\xc3\xa9", std::string(199, 'a')},
  };
  for (const auto& [text, safe] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(safeTransportText(text), safe);
  }
}

struct StartCase {
  std::string what;
  bool proxyGiven;
  std::vector<std::string> lines;
  // The port, or the error, after the last line; lines before it decide nothing.
  std::int64_t port;
  std::string error;
};

TEST(TransportMessages, AStartEndsWithThePortOfTheTransportAskedForOrWhyNot) {
  const std::vector<StartCase> cases = {
      {"plain",
       false,
       {"VERSION 1", "LOG SEVERITY=notice MESSAGE=\"x\"", "CMETHOD meek_lite socks5 127.0.0.1:5000",
        "CMETHODS DONE"},
       5000,
       ""},
      {"other methods too",
       false,
       {"VERSION 1", "CMETHOD obfs4 socks5 127.0.0.1:4000",
        "CMETHOD meek_lite socks5 127.0.0.1:5000", "CMETHODS DONE"},
       5000,
       ""},
      {"through a proxy",
       true,
       {"VERSION 1", "PROXY DONE", "CMETHOD meek_lite socks5 127.0.0.1:5000", "CMETHODS DONE"},
       5000,
       ""},
      {"proxy not taken up",
       true,
       {"VERSION 1", "CMETHOD meek_lite socks5 127.0.0.1:5000", "CMETHODS DONE"},
       0,
       "the transport did not take up the proxy"},
      {"proxy refused",
       true,
       {"VERSION 1", "PROXY-ERROR no socks5://user:secret@proxy"},
       0,
       "the transport could not use the proxy"},
      {"no method asked for",
       false,
       {"VERSION 1", "CMETHOD obfs4 socks5 127.0.0.1:4000", "CMETHODS DONE"},
       0,
       "the transport offered no meek_lite method"},
      {"method before version",
       false,
       {"CMETHOD meek_lite socks5 127.0.0.1:5000"},
       0,
       "the transport offered a method before it agreed on a version"},
      {"done before version",
       false,
       {"CMETHODS DONE"},
       0,
       "the transport offered a method before it agreed on a version"},
      {"method error",
       false,
       {"VERSION 1", "CMETHOD-ERROR meek_lite no front\x01 given"},
       0,
       "the transport could not set up meek_lite: no front given"},
      {"environment error",
       false,
       {"ENV-ERROR no TOR_PT_STATE_LOCATION"},
       0,
       "the transport refused its environment: no TOR_PT_STATE_LOCATION"},
      {"version error",
       false,
       {"VERSION-ERROR no-version"},
       0,
       "the transport does not speak version 1 of the managed-transport protocol: no-version"},
      {"wrong version",
       false,
       {"VERSION 2"},
       0,
       "the transport speaks version 2 of the managed-transport protocol, not 1"},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.what);
    TransportStartup startup("meek_lite", c.proxyGiven);
    for (std::size_t i = 0; i + 1 < c.lines.size(); ++i) {
      EXPECT_FALSE(startup.feed(c.lines[i]).has_value()) << c.lines[i];
    }
    auto outcome = startup.feed(c.lines.back());
    ASSERT_TRUE(outcome.has_value());
    if (c.error.empty()) {
      ASSERT_TRUE(outcome->has_value()) << outcome->error().message();
      EXPECT_EQ(**outcome, c.port);
    } else {
      ASSERT_FALSE(outcome->has_value());
      EXPECT_EQ(outcome->error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace velmora::distributor
