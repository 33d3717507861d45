// The settings `start` may carry, from the request's JSON to what Tor gets:
// one table of accepted settings and one of refused ones with their texts.

#include "tor/network_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "channel/request.h"

namespace velmora {
namespace {

const std::string kFingerprint = "0123456789ABCDEF0123456789abcdef01234567";
const std::string kObfs4 = "obfs4 192.0.2.1:443 " + kFingerprint + " cert=AbC+/x iat-mode=0";

// The checked settings in one line, or the error text.
std::string outcome(const std::string& body) {
  auto request = decodeRequest(body);
  if (!request) return "decoding failed: " + request.error().message();
  auto settings = checkNetworkSettings(request->network);
  if (!settings) return "error: " + settings.error().message();
  std::string text;
  for (const Bridge& b : settings->bridges) text += "bridge[" + b.transport + "] " + b.line + "; ";
  if (settings->proxy) {
    text += "proxy " + std::string(factsOf(settings->proxy->kind).name) + " " +
            settings->proxy->address;
    if (settings->proxy->hasCredentials()) {
      text +=
          " user <" + settings->proxy->username + "> password <" + settings->proxy->password + ">";
    }
    text += "; ";
  }
  for (std::int64_t port : settings->reachablePorts) text += "port " + std::to_string(port) + "; ";
  return text;
}

std::string bridges(const std::string& lines) {
  return R"({"cmd":"start","bridges":[)" + lines + "]}";
}
std::string proxy(const std::string& url) { return R"({"cmd":"start","proxy":")" + url + R"("})"; }
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

struct Case {
  std::string name;
  std::string body;
  std::string outcome;
};

TEST(NetworkSettings, Accepted) {
  const std::string snowflake =
      "snowflake 192.0.2.3:80 " + kFingerprint + " fingerprint=" + kFingerprint +
      " url=https://snowflake-broker.example/ fronts=a.example,b.example"
      " ice=stun:stun.example:3478,stun:stun2.example:3478 utls-imitate=hellorandomizedalpn";
  const Case cases[] = {
      {"no settings", R"({"cmd":"start"})", ""},
      {"empty array and empty proxy count as none",
       R"({"cmd":"start","bridges":[],"proxy":"","reachablePorts":[]})", ""},
      {"null members are as absent",
       R"({"cmd":"start","bridges":null,"proxy":null,"reachablePorts":null})", ""},
      {"obfs4 bridge", bridges(quoted(kObfs4)), "bridge[obfs4] " + kObfs4 + "; "},
      {"leading Bridge and extra spaces dropped", bridges(quoted("  Bridge  " + kObfs4 + "  ")),
       "bridge[obfs4] " + kObfs4 + "; "},
      {"Bridge in any letter case", bridges(quoted("bRIDGE 192.0.2.9:9001")),
       "bridge[] 192.0.2.9:9001; "},
      {"plain bridge with fingerprint", bridges(quoted("198.51.100.7:9001 " + kFingerprint)),
       "bridge[] 198.51.100.7:9001 " + kFingerprint + "; "},
      {"IPv6 bridge", bridges(quoted("obfs4 [2001:db8::1]:443 cert=x")),
       "bridge[obfs4] obfs4 [2001:db8::1]:443 cert=x; "},
      {"IPv6 with an IPv4 tail", bridges(quoted("[::ffff:192.0.2.1]:443")),
       "bridge[] [::ffff:192.0.2.1]:443; "},
      {"IPv6 in full", bridges(quoted("[2001:db8:0:0:0:0:0:1]:1")),
       "bridge[] [2001:db8:0:0:0:0:0:1]:1; "},
      {"meek_lite and snowflake",
       bridges(quoted("meek_lite 192.0.2.2:2 url=https://meek.example/ front=www.example") + "," +
               quoted(snowflake)),
       "bridge[meek_lite] meek_lite 192.0.2.2:2 url=https://meek.example/ front=www.example; "
       "bridge[snowflake] " +
           snowflake + "; "},
      {"key in any letter case",
       R"({"cmd":"start","BRIDGES":[")" + kObfs4 +
           R"("],"Proxy":"socks5://192.0.2.5:1080","REACHABLEports":[443]})",
       "bridge[obfs4] " + kObfs4 + "; proxy socks5 192.0.2.5:1080; port 443; "},
      {"a later null keeps an earlier value",
       R"({"cmd":"start","proxy":"socks4://192.0.2.5:1080","PROXY":null})",
       "proxy socks4 192.0.2.5:1080; "},
      {"the last duplicate wins", R"({"cmd":"start","proxy":5,"proxy":"socks4://192.0.2.5:1080"})",
       "proxy socks4 192.0.2.5:1080; "},
      {"socks5 with credentials", proxy("socks5://alice:s3cret@192.0.2.5:1080"),
       "proxy socks5 192.0.2.5:1080 user <alice> password <s3cret>; "},
      {"percent-escapes decoded", proxy("socks5://a%40b%3A:p%25%20w%c3%a9@192.0.2.5:1080/"),
       "proxy socks5 192.0.2.5:1080 user <a@b:> password <p% w\xc3\xa9>; "},
      {"scheme in any letter case", proxy("HTTPS://u:p@[::1]:8443"),
       "proxy http [::1]:8443 user <u> password <p>; "},
      {"http and https are the same kind",
       R"({"cmd":"start","proxy":"http://u:p@192.0.2.5:3128/"})",
       "proxy http 192.0.2.5:3128 user <u> password <p>; "},
      {"key=value items of 510 bytes as Tor joins them",
       bridges(
           quoted("obfs4 192.0.2.1:1 a=" + std::string(250, 'v') + " b=" + std::string(255, 'v'))),
       "bridge[obfs4] obfs4 192.0.2.1:1 a=" + std::string(250, 'v') +
           " b=" + std::string(255, 'v') + "; "},
      {"a ; and a \\ count twice",
       bridges(quoted("obfs4 192.0.2.1:1 a=;\\\\" + std::string(504, 'v'))),
       "bridge[obfs4] obfs4 192.0.2.1:1 a=;\\" + std::string(504, 'v') + "; "},
      {"obfs4 and direct bridges through every proxy",
       R"({"cmd":"start","bridges":[")" + kObfs4 +
           R"(","192.0.2.9:1"],"proxy":"socks4://192.0.2.5:1"})",
       "bridge[obfs4] " + kObfs4 + "; bridge[] 192.0.2.9:1; proxy socks4 192.0.2.5:1; "},
      {"meek_lite through socks5 and http",
       R"({"cmd":"start","bridges":["meek_lite [::1]:2"],"proxy":"https://192.0.2.5:1"})",
       "bridge[meek_lite] meek_lite [::1]:2; proxy http 192.0.2.5:1; "},
      {"IPv6 bridges through socks5",
       R"({"cmd":"start","bridges":["[::1]:2"],"proxy":"socks5://192.0.2.5:1"})",
       "bridge[] [::1]:2; proxy socks5 192.0.2.5:1; "},
      {"credentials of 255 bytes",
       proxy("socks5://" + std::string(255, 'u') + ":" + std::string(255, 'p') + "@192.0.2.5:1"),
       "proxy socks5 192.0.2.5:1 user <" + std::string(255, 'u') + "> password <" +
           std::string(255, 'p') + ">; "},
      {"credentials a transport can take",
       R"({"cmd":"start","bridges":["192.0.2.9:1","meek_lite 192.0.2.2:2"],"proxy":"socks5://u-._~:!$&'()*+,;=@192.0.2.5:1"})",
       "bridge[] 192.0.2.9:1; bridge[meek_lite] meek_lite 192.0.2.2:2; proxy socks5 192.0.2.5:1 "
       "user <u-._~> password <!$&'()*+,;=>; "},
      {"any credentials with direct bridges",
       R"({"cmd":"start","bridges":["192.0.2.9:1"],"proxy":"socks5://u:p%40ss@192.0.2.5:1"})",
       "bridge[] 192.0.2.9:1; proxy socks5 192.0.2.5:1 user <u> password <p@ss>; "},
      {"ports", R"({"cmd":"start","reachablePorts":[80,443,65535,1]})",
       "port 80; port 443; port 65535; port 1; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.body), c.outcome);
  }
}

TEST(NetworkSettings, Refused) {
  const std::string bad = "error: ";
  const std::string kTooLongForTor =
      "bridge 1: the key=value items must not take more than 510 bytes as Tor passes them to the "
      "transport (joined by \";\", with \";\" and \"\\\" escaped)";
  const std::string manyBridges = [] {
    std::string lines;
    for (int i = 0; i < 65; ++i) lines += std::string(i ? "," : "") + quoted("192.0.2.1:1");
    return lines;
  }();
  const std::string longLines = [] {
    std::string lines;
    for (int i = 0; i < 13; ++i)
      lines += std::string(i ? "," : "") + quoted("obfs4 192.0.2.1:1 k=" + std::string(1900, 'v'));
    return lines;
  }();
  std::string manyPorts;
  for (int i = 1; i <= 65; ++i) manyPorts += std::string(i > 1 ? "," : "") + std::to_string(i);
  const Case cases[] = {
      {"bridges not an array", R"({"cmd":"start","bridges":"192.0.2.1:1"})",
       bad + "bridges must be an array of strings"},
      {"a bridge not a string", bridges(quoted(kObfs4) + ",7"),
       bad + "bridges must be an array of strings"},
      {"a null bridge", bridges("null"), bad + "bridges must be an array of strings"},
      {"proxy not a string", R"({"cmd":"start","proxy":["socks5://192.0.2.5:1"]})",
       bad + "proxy must be a string"},
      {"ports not numbers", R"({"cmd":"start","reachablePorts":["443"]})",
       bad + "reachablePorts must be an array of numbers"},
      {"ports not an array", R"({"cmd":"start","reachablePorts":443})",
       bad + "reachablePorts must be an array of numbers"},
      {"the last duplicate wins for errors too",
       R"({"cmd":"start","proxy":"socks5://192.0.2.5:1","proxy":true})",
       bad + "proxy must be a string"},
      {"too many bridges", bridges(manyBridges), bad + "bridges: at most 64 bridges are allowed"},
      {"bridge lines too long together", bridges(longLines),
       bad + "bridges: the lines together must not be longer than 24576 characters"},
      {"bridge line too long", bridges(quoted("obfs4 192.0.2.1:1 k=" + std::string(2048, 'v'))),
       bad + "bridge 1: a bridge line must not be longer than 2048 characters"},
      {"empty bridge", bridges(quoted(kObfs4) + ",\" \""), bad + "bridge 2: the line is empty"},
      {"only Bridge", bridges(quoted("Bridge")), bad + "bridge 1: the line is empty"},
      {"non-ASCII", bridges(quoted("obfs4 192.0.2.1:1 k=\xc3\xa9")),
       bad + "bridge 1: only printable ASCII characters are allowed"},
      {"tab", bridges(quoted("192.0.2.1:1\\t" + kFingerprint)),
       bad + "bridge 1: only printable ASCII characters are allowed"},
      {"line feed", bridges(quoted("192.0.2.1:1\\nBridge 192.0.2.2:1")),
       bad + "bridge 1: only printable ASCII characters are allowed"},
      {"unknown transport", bridges(quoted("conjure 192.0.2.1:443 url=https://x/")),
       bad + "bridge 1: unknown transport (the bundle has obfs4, meek_lite, webtunnel and snowflake)"},
      {"transport names are exact", bridges(quoted("OBFS4 192.0.2.1:443")),
       bad + "bridge 1: unknown transport (the bundle has obfs4, meek_lite, webtunnel and snowflake)"},
      {"transport without address", bridges(quoted("obfs4")),
       bad + "bridge 1: the address is missing"},
      {"host name", bridges(quoted("bridge.example:443")),
       bad + "bridge 1: the address must be IPv4:port or [IPv6]:port"},
      {"no port", bridges(quoted("192.0.2.1")),
       bad + "bridge 1: the address must be IPv4:port or [IPv6]:port"},
      {"octet too large", bridges(quoted("192.0.2.256:1")),
       bad + "bridge 1: the address must be IPv4:port or [IPv6]:port"},
      {"octet with a leading zero", bridges(quoted("192.0.2.01:1")),
       bad + "bridge 1: the address must be IPv4:port or [IPv6]:port"},
      {"three octets", bridges(quoted("192.0.2:1")),
       bad + "bridge 1: the address must be IPv4:port or [IPv6]:port"},
      {"IPv6 without brackets", bridges(quoted("2001:db8::1:443")),
       bad + "bridge 1: the address must be IPv4:port or [IPv6]:port"},
      {"IPv6 with two ::", bridges(quoted("[1::2::3]:443")),
       bad + "bridge 1: the address must be IPv4:port or [IPv6]:port"},
      {"IPv6 with nine groups", bridges(quoted("[1:2:3:4:5:6:7:8:9]:443")),
       bad + "bridge 1: the address must be IPv4:port or [IPv6]:port"},
      {"IPv6 with a zone", bridges(quoted("[fe80::1%eth0]:443")),
       bad + "bridge 1: the address must be IPv4:port or [IPv6]:port"},
      {"port 0", bridges(quoted("192.0.2.1:0")),
       bad + "bridge 1: the port must be a number from 1 to 65535"},
      {"port too large", bridges(quoted("192.0.2.1:65536")),
       bad + "bridge 1: the port must be a number from 1 to 65535"},
      {"port with a sign", bridges(quoted("[::1]:+443")),
       bad + "bridge 1: the port must be a number from 1 to 65535"},
      {"short fingerprint",
       bridges(quoted(kObfs4) + "," + quoted("obfs4 192.0.2.1:443 0123ABCD cert=x")),
       bad + "bridge 2: the fingerprint must be 40 hex digits"},
      {"fingerprint not hex", bridges(quoted("192.0.2.1:443 " + std::string(39, 'A') + "G")),
       bad + "bridge 1: the fingerprint must be 40 hex digits"},
      {"a loose item after the fingerprint",
       bridges(quoted("obfs4 192.0.2.1:443 " + kFingerprint + " cert=x extra")),
       bad + "bridge 1: after the address and fingerprint only key=value items are allowed"},
      {"an empty key", bridges(quoted("obfs4 192.0.2.1:443 =x")),
       bad + "bridge 1: after the address and fingerprint only key=value items are allowed"},
      {"a key with a dot", bridges(quoted("obfs4 192.0.2.1:443 a.b=x")),
       bad + "bridge 1: after the address and fingerprint only key=value items are allowed"},
      {"key=value on a plain bridge", bridges(quoted("192.0.2.1:443 cert=x")),
       bad + "bridge 1: a bridge without a transport takes no key=value items"},
      {"proxy too long", proxy("socks5://192.0.2.5:1/" + std::string(2048, 'x')),
       bad + "proxy: must not be longer than 2048 characters"},
      {"proxy with a space", proxy("socks5://192.0.2.5: 1"),
       bad + "proxy: only printable ASCII characters without spaces are allowed"},
      {"proxy with non-ASCII", proxy("socks5://\xc3\xa9:p@192.0.2.5:1"),
       bad + "proxy: only printable ASCII characters without spaces are allowed"},
      {"proxy of another scheme", proxy("ftp://192.0.2.5:8080"),
       bad + "proxy: must start with socks4://, socks5://, http:// or https://"},
      {"proxy without scheme", proxy("192.0.2.5:1080"),
       bad + "proxy: must start with socks4://, socks5://, http:// or https://"},
      {"socks4 with credentials", proxy("socks4://u:p@192.0.2.5:1080"),
       bad + "proxy: socks4 takes no user name or password"},
      {"user without password", proxy("socks5://u@192.0.2.5:1080"),
       bad + "proxy: give both a user name and a password (user:password@)"},
      {"raw @ in the password", proxy("socks5://u:p@ss@192.0.2.5:1080"),
       bad + "proxy: write @ in the user name or password as %40"},
      {"bad percent-escape", proxy("socks5://u:p%4@192.0.2.5:1080"),
       bad + "proxy: a percent sign must be followed by two hex digits"},
      {"percent at the end", proxy("socks5://u%:p@192.0.2.5:1080"),
       bad + "proxy: a percent sign must be followed by two hex digits"},
      {"empty user", proxy("socks5://:p@192.0.2.5:1080"),
       bad + "proxy: the user name must be 1 to 255 bytes long"},
      {"empty password", proxy("socks5://u:@192.0.2.5:1080"),
       bad + "proxy: the password must be 1 to 255 bytes long"},
      {"user of 256 bytes", proxy("socks5://" + std::string(256, 'u') + ":p@192.0.2.5:1080"),
       bad + "proxy: the user name must be 1 to 255 bytes long"},
      {"escaped password of 256 bytes",
       proxy("socks5://u:" +
             [] {
               std::string s;
               for (int i = 0; i < 256; ++i) s += "%41";
               return s;
             }() +
             "@192.0.2.5:1080"),
       bad + "proxy: the password must be 1 to 255 bytes long"},
      {"escaped NUL", proxy("socks5://u:p%00@192.0.2.5:1080"),
       bad + "proxy: the user name and the password must not contain control characters"},
      {"escaped line feed", proxy("https://u%0A:p@192.0.2.5:1080"),
       bad + "proxy: the user name and the password must not contain control characters"},
      {"colon in an https user", proxy("https://a%3Ab:p@192.0.2.5:443"),
       bad + "proxy: the user name of an http proxy must not contain a colon"},
      {"colon in an http user", proxy("http://a%3Ab:p@192.0.2.5:443"),
       bad + "proxy: the user name of an http proxy must not contain a colon"},
      {"a path", proxy("https://192.0.2.5:443/path"), bad + "proxy: nothing may follow host:port"},
      {"a query", proxy("socks5://192.0.2.5:1080?x"), bad + "proxy: nothing may follow host:port"},
      {"proxy host name", proxy("socks5://proxy.example:1080"),
       bad + "proxy: the address must be IPv4:port or [IPv6]:port"},
      {"proxy without port", proxy("https://192.0.2.5"),
       bad + "proxy: the address must be IPv4:port or [IPv6]:port"},
      {"proxy port 0", proxy("socks5://192.0.2.5:0"),
       bad + "proxy: the port must be a number from 1 to 65535"},
      {"credentials a transport cannot take",
       R"({"cmd":"start","bridges":[")" + kObfs4 + R"("],"proxy":"socks5://u:p%40ss@192.0.2.5:1"})",
       bad + "proxy: with bridges of a transport, the user name and the password may hold only "
             "letters, digits and -._~!$&'()*+,;="},
      {"a colon too",
       R"({"cmd":"start","bridges":["snowflake 192.0.2.3:80"],"proxy":"https://u:a:b@192.0.2.5:1"})",
       bad + "proxy: with bridges of a transport, the user name and the password may hold only "
             "letters, digits and -._~!$&'()*+,;="},
      {"key=value items of 511 bytes as Tor joins them",
       bridges(
           quoted("obfs4 192.0.2.1:1 a=" + std::string(250, 'v') + " b=" + std::string(256, 'v'))),
       bad + kTooLongForTor},
      {"a ; counts twice", bridges(quoted("obfs4 192.0.2.1:1 a=;" + std::string(507, 'v'))),
       bad + kTooLongForTor},
      {"a \\ counts twice", bridges(quoted("obfs4 192.0.2.1:1 a=\\\\" + std::string(507, 'v'))),
       bad + kTooLongForTor},
      {"the items of a later bridge",
       bridges(quoted(kObfs4) + "," + quoted("meek_lite 192.0.2.2:2 url=" + std::string(507, 'u'))),
       bad + "bridge 2: the key=value items must not take more than 510 bytes as Tor passes them "
             "to the transport (joined by \";\", with \";\" and \"\\\" escaped)"},
      {"snowflake through any proxy",
       R"({"cmd":"start","bridges":["snowflake 192.0.2.3:80"],"proxy":"socks5://192.0.2.5:1"})",
       bad + "proxy: the snowflake transport cannot work through socks5 proxies"},
      {"snowflake through http",
       R"({"cmd":"start","bridges":["192.0.2.9:1","snowflake 192.0.2.3:80"],"proxy":"http://192.0.2.5:1"})",
       bad + "proxy: the snowflake transport cannot work through http proxies"},
      {"meek_lite through socks4",
       R"({"cmd":"start","bridges":["meek_lite 192.0.2.2:2 url=https://m/"],"proxy":"socks4://192.0.2.5:1"})",
       bad + "proxy: the meek_lite transport cannot work through socks4 proxies"},
      {"an IPv6 bridge through socks4",
       R"({"cmd":"start","bridges":["192.0.2.9:1","obfs4 [2001:db8::1]:1"],"proxy":"socks4://192.0.2.5:1"})",
       bad + "bridge 2: a socks4 proxy reaches IPv4 addresses only"},
      {"too many ports", R"({"cmd":"start","reachablePorts":[)" + manyPorts + "]}",
       bad + "reachablePorts: at most 64 ports are allowed"},
      {"port 0 listed", R"({"cmd":"start","reachablePorts":[80,0]})",
       bad + "reachablePorts 2: a port must be a whole number from 1 to 65535"},
      {"negative port", R"({"cmd":"start","reachablePorts":[-443]})",
       bad + "reachablePorts 1: a port must be a whole number from 1 to 65535"},
      {"fractional port", R"({"cmd":"start","reachablePorts":[443.0]})",
       bad + "reachablePorts 1: a port must be a whole number from 1 to 65535"},
      {"port in exponent form", R"({"cmd":"start","reachablePorts":[4e2]})",
       bad + "reachablePorts 1: a port must be a whole number from 1 to 65535"},
      {"port too large", R"({"cmd":"start","reachablePorts":[80,443,99999999999999999999]})",
       bad + "reachablePorts 3: a port must be a whole number from 1 to 65535"},
      {"port twice", R"({"cmd":"start","reachablePorts":[443,80,443]})",
       bad + "reachablePorts 3: port 443 is listed twice"},
      {"the first problem is reported: bridges before proxy",
       R"({"cmd":"start","proxy":"ftp://x","bridges":["x"]})",
       bad + "bridge 1: unknown transport (the bundle has obfs4, meek_lite, webtunnel and snowflake)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.body), c.outcome);
  }
}

// Lines in the forms the bridge distributor and the Tor Project's browser
// hand out today, one of each transport, with made-up keys and addresses.
TEST(NetworkSettings, TodaysPublishedFormsOfEachTransportAreTakenAsTheyStand) {
  const std::string fp = "2B280B23E1107BB62ABFC40DDCC8824814F80A72";
  const std::string lines[] = {
      "obfs4 192.0.2.142:443 " + fp +
          " cert=qUVQ0srL1JI/vO6V6m/24anYXiJD3QP2HgzUKQtQ7GRqqUvs7P+tG43RtAqdhLOALP7DJQ iat-mode=1",
      "meek_lite 192.0.2.18:80 " + fp +
          " url=https://1723079976.rsc.cdn77.org front=www.phpmyadmin.net utls=HelloRandomizedALPN",
      "meek_lite 192.0.2.18:80 " + fp +
          " targets=https://1723079976.rsc.cdn77.org|cdn.zk.mk+www.cdn77.com",
      "snowflake 192.0.2.3:80 " + fp + " fingerprint=" + fp +
          " url=https://1098762253.rsc.cdn77.org/ fronts=www.cdn77.com,www.phpmyadmin.net"
          " ice=stun:stun.antisip.com:3478,stun:stun.epygi.com:3478,stun:stun.uls.co.za:3478,"
          "stun:stun.voipgate.com:3478,stun:stun.mixvoip.com:3478,stun:stun.nextcloud.com:3478,"
          "stun:stun.bethesda.net:3478,stun:stun.nextcloud.com:443 utls-imitate=hellorandomizedalpn",
      // The address is a placeholder: url= names the real server.
      "webtunnel [2001:db8:3d87:2b9d:8d0f:6b2b:2dd0:6a4b]:443 " + fp +
          " url=https://tunnel.example.org/9a8b7c6d5e4f ver=0.0.1",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const std::string transport = line.substr(0, line.find(' '));
    EXPECT_EQ(outcome(bridges(quoted(line))), "bridge[" + transport + "] " + line + "; ");
  }
}

TEST(NetworkSettings, TheLogsDescriptionHoldsNoLineAndNoSecret) {
  auto request = decodeRequest(
      R"({"bridges":[")" + kObfs4 +
      R"(","192.0.2.9:1","obfs4 192.0.2.1:2"],"proxy":"socks5://alice:s3cret@192.0.2.5:1080","reachablePorts":[80,443]})");
  ASSERT_TRUE(request);
  auto settings = checkNetworkSettings(request->network);
  ASSERT_TRUE(settings) << settings.error().message();
  EXPECT_EQ(describeNetworkSettings(*settings),
            "3 bridges (obfs4, direct), proxy socks5 with credentials, reachable ports 80,443");
  EXPECT_EQ(describeNetworkSettings({}), "");
  auto https = decodeRequest(R"({"proxy":"https://192.0.2.5:443"})");
  ASSERT_TRUE(https);
  auto proxyOnly = checkNetworkSettings(https->network);
  ASSERT_TRUE(proxyOnly) << proxyOnly.error().message();
  EXPECT_EQ(describeNetworkSettings(*proxyOnly), "proxy http");
}

TEST(NetworkSettings, ATransportIsToldTheProxyAsAUrlItCanUse) {
  const struct {
    const char* proxy;
    const char* transport;
    const char* url;    // "" when refused
    const char* error;  // when refused
  } cases[] = {
      {"socks5://192.0.2.5:1080", "meek_lite", "socks5://192.0.2.5:1080", ""},
      {"socks5://alice:s3cret@[2001:db8::1]:1080", "meek_lite", "socks5://alice:s3cret@[2001:db8::1]:1080", ""},
      {"https://bob:pw@192.0.2.5:443", "meek_lite", "http://bob:pw@192.0.2.5:443", ""},
      {"socks4://192.0.2.5:1080", "meek_lite", "",
       "proxy: the meek_lite transport cannot work through socks4 proxies"},
      {"socks5://al%40ice:pw@192.0.2.5:1080", "meek_lite", "",
       "proxy: with bridges of a transport, the user name and the password may hold only "
       "letters, digits and -._~!$&'()*+,;="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    auto proxy = checkProxyUrl(c.proxy);
    ASSERT_TRUE(proxy) << proxy.error().message();
    auto url = transportProxyUrl(*proxy, c.transport);
    if (*c.url != '\0') {
      ASSERT_TRUE(url) << url.error().message();
      EXPECT_EQ(*url, c.url);
    } else {
      ASSERT_FALSE(url);
      EXPECT_EQ(url.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace velmora
