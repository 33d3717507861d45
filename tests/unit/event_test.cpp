#include "channel/event.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {
namespace {

using namespace std::string_literals;

struct EventCase {
  std::string_view name;
  Event event;
  std::string_view json;
};

TEST(EncodeEvent, Table) {
  const std::vector<EventCase> cases = {
      {"stopped", {{"event", "stopped"s}}, R"({"event":"stopped"})"},
      {"progress",
       {{"summary", "Starting Tor"s}, {"percent", std::int64_t{0}}, {"event", "progress"s}},
       R"({"event":"progress","percent":0,"summary":"Starting Tor"})"},
      {"status before any launch",
       {{"socksPort", std::int64_t{0}},
        {"running", false},
        {"ready", false},
        {"percent", std::int64_t{0}},
        {"event", "status"s}},
       R"({"event":"status","percent":0,"ready":false,"running":false,"socksPort":0})"},
      {"status while ready",
       {{"event", "status"s},
        {"running", true},
        {"ready", true},
        {"socksPort", std::int64_t{65535}},
        {"percent", std::int64_t{100}}},
       R"({"event":"status","percent":100,"ready":true,"running":true,"socksPort":65535})"},
      {"ready",
       {{"socksPort", std::int64_t{9150}}, {"event", "ready"s}},
       R"({"event":"ready","socksPort":9150})"},
      {"identity failure",
       {{"ok", false}, {"message", "Tor is not connected"s}, {"event", "identity"s}},
       R"({"event":"identity","message":"Tor is not connected","ok":false})"},
      {"identity success",
       {{"ok", true}, {"event", "identity"s}},
       R"({"event":"identity","ok":true})"},
      {"lists",
       {{"event", "x"s},
        {"l", std::vector<std::string>{"a", "<b>"}},
        {"o", EventObjects{{{{"z", true}, {"a", std::vector<std::string>{}}}}, {}}}},
       R"({"event":"x","l":["a","\u003cb\u003e"],"o":[{"a":[],"z":true},{}]})"},
      {"version",
       {{"version", "1.0.0"s}, {"tor", "0.4.8.10"s}, {"event", "version"s}},
       R"({"event":"version","tor":"0.4.8.10","version":"1.0.0"})"},
      {"error with markup and a line feed",
       {{"event", "error"s}, {"message", "open <dir> & more\nline two"s}},
       R"({"event":"error","message":"open \u003cdir\u003e \u0026 more\nline two"})"},
      {"empty string", {{"event", ""s}}, R"({"event":""})"},
      {"negative integer", {{"event", "x"s}, {"n", std::int64_t{-1}}}, R"({"event":"x","n":-1})"},
      {"largest integer",
       {{"event", "x"s}, {"n", std::numeric_limits<std::int64_t>::max()}},
       R"({"event":"x","n":9223372036854775807})"},
      {"smallest integer",
       {{"event", "x"s}, {"n", std::numeric_limits<std::int64_t>::min()}},
       R"({"event":"x","n":-9223372036854775808})"},
      // Byte order: capitals before small letters, non-ASCII bytes last.
      {"keys in byte order",
       {{"\xc3\xa9", std::int64_t{3}},
        {"a", std::int64_t{1}},
        {"Z", std::int64_t{2}},
        {"event", "x"s}},
       "{\"Z\":2,\"a\":1,\"event\":\"x\",\"\xc3\xa9\":3}"},
      {"keys are escaped like values",
       {{"event", "x"s}, {"a\"<", true}},
       R"({"a\"\u003c":true,"event":"x"})"},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(encodeEvent(c.event), c.json);
  }
}

TEST(EncodeEvent, StoppedIsNineteenBytes) {
  EXPECT_EQ(encodeEvent({{"event", "stopped"s}}).size(), 19u);
}

struct StringCase {
  std::string_view name;
  std::string_view text;
  std::string_view json;  // without the surrounding quotes
};

constexpr StringCase kStringCases[] = {
    {"empty", "", ""},
    {"plain ASCII", "Starting Tor", "Starting Tor"},
    {"quote and backslash", R"(a"b\c)", R"(a\"b\\c)"},
    {"short escapes", "\b\f\n\r\t", R"(\b\f\n\r\t)"},
    {"NUL", std::string_view("\0", 1), R"(\u0000)"},
    {"other control bytes", "\x01\x0b\x1b\x1f", R"(\u0001\u000b\u001b\u001f)"},
    {"markup characters", "<a>&", R"(\u003ca\u003e\u0026)"},
    {"slash and space unchanged", "/ x", "/ x"},
    {"delete character raw", "a\x7f", "a\x7f"},
    {"line and paragraph separators",
     "a\xe2\x80\xa8"
     "b\xe2\x80\xa9",
     R"(a\u2028b\u2029)"},
    {"neighbour of the separators raw", "\xe2\x80\xa7", "\xe2\x80\xa7"},
    {"two-byte character raw", "caf\xc3\xa9", "caf\xc3\xa9"},
    {"three-byte character raw", "\xe2\x82\xac", "\xe2\x82\xac"},
    {"four-byte character raw", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    {"smallest two-byte character raw", "\xc2\x80", "\xc2\x80"},
    {"smallest three-byte character raw", "\xe0\xa0\x80", "\xe0\xa0\x80"},
    {"code points beside the surrogates raw", "\xed\x9f\xbf\xee\x80\x80",
     "\xed\x9f\xbf\xee\x80\x80"},
    {"smallest four-byte character raw", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
    {"largest code point raw", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    {"replacement character itself raw", "\xef\xbf\xbd", "\xef\xbf\xbd"},
    {"lone continuation byte",
     "a\x80"
     "b",
     R"(a\ufffdb)"},
    {"lone lead byte at the end", "a\xc3", R"(a\ufffd)"},
    {"truncated three-byte sequence",
     "\xe2\x82"
     "x",
     R"(\ufffd\ufffdx)"},
    {"truncated four-byte sequence at the end", "\xf0\x9f\x98", R"(\ufffd\ufffd\ufffd)"},
    {"lead byte followed by ASCII",
     "\xc3"
     "A",
     R"(\ufffdA)"},
    {"overlong two-byte slash", "\xc0\xaf", R"(\ufffd\ufffd)"},
    {"overlong two-byte with C1", "\xc1\xbf", R"(\ufffd\ufffd)"},
    {"overlong three-byte", "\xe0\x80\xaf", R"(\ufffd\ufffd\ufffd)"},
    {"overlong four-byte", "\xf0\x80\x80\xaf", R"(\ufffd\ufffd\ufffd\ufffd)"},
    {"high surrogate in UTF-8", "\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},
    {"low surrogate in UTF-8", "\xed\xbf\xbf", R"(\ufffd\ufffd\ufffd)"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
    {"lead byte F5", "\xf5\x80\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
    {"bytes FE and FF", "\xfe\xff", R"(\ufffd\ufffd)"},
    {"valid after invalid", "\xff\xc3\xa9<",
     R"(\ufffd)"
     "\xc3\xa9"
     R"(\u003c)"},
};

TEST(EncodeJsonString, Table) {
  for (const StringCase& c : kStringCases) {
    SCOPED_TRACE(std::string(c.name));
    std::string quoted = "\"";
    quoted.append(c.json).push_back('"');
    EXPECT_EQ(encodeJsonString(c.text), quoted);
  }
}

}  // namespace
}  // namespace velmora
