#include "channel/event_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "channel/utf8.h"

namespace velmora {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct AcceptedCase {
  std::string_view name;
  std::string_view json;
  Event event;
};

TEST(DecodeEvent, AcceptedTexts) {
  const std::vector<AcceptedCase> cases = {
      {"stopped", R"({"event":"stopped"})", {{"event", "stopped"s}}},
      {"status",
       R"({"event":"status","percent":0,"ready":false,"running":true,"socksPort":9150})",
       {{"event", "status"s},
        {"percent", std::int64_t{0}},
        {"ready", false},
        {"running", true},
        {"socksPort", std::int64_t{9150}}}},
      {"empty object", "{}", {}},
      {"no event key", R"({"a":1})", {{"a", std::int64_t{1}}}},
      {"white space everywhere",
       " \t\r\n{ \"a\" :\t1 ,\n\"b\" : \"x\" }\r\n",
       {{"a", std::int64_t{1}}, {"b", "x"s}}},
      {"members in any order", R"({"b":true,"a":false})", {{"a", false}, {"b", true}}},
      {"largest integer", R"({"n":9223372036854775807})", {{"n", kMax}}},
      {"smallest integer", R"({"n":-9223372036854775808})", {{"n", kMin}}},
      {"negative zero", R"({"n":-0})", {{"n", std::int64_t{0}}}},
      {"encoder escapes",
       R"({"m":"\u003cb\u003e \u0026 \"q\" \\ \n\r\t\b\f \u0001 \u2028\u2029"})",
       {{"m", "<b> & \"q\" \\ \n\r\t\b\f \x01 \xe2\x80\xa8\xe2\x80\xa9"s}}},
      {"other escapes", R"({"m":"\/\u00e9\uD83D\uDE00"})", {{"m", "/\xc3\xa9\xf0\x9f\x98\x80"s}}},
      {"escaped NUL", R"({"m":"a\u0000b"})", {{"m", "a\0b"s}}},
      {"lone surrogate", R"({"m":"\ud83d."})", {{"m", "\xef\xbf\xbd."s}}},
      {"raw UTF-8 kept",
       "{\"m\":\"caf\xc3\xa9 \xf0\x9f\x98\x80\"}",
       {{"m", "caf\xc3\xa9 \xf0\x9f\x98\x80"s}}},
      {"invalid byte becomes U+FFFD", "{\"m\":\"a\xff\"}", {{"m", "a\xef\xbf\xbd"s}}},
      {"escaped key", R"({"\u0065vent":"x"})", {{"event", "x"s}}},
      {"empty key and value", R"({"":""})", {{"", ""s}}},
      {"list of strings", R"({"l":["a", "\u003c"]})", {{"l", std::vector<std::string>{"a", "<"}}}},
      {"empty list", R"({"l":[]})", {{"l", std::vector<std::string>{}}}},
      {"list of objects",
       R"({"l":[{"b":["x"],"n":1},{}]})",
       {{"l", EventObjects{{{{"b", std::vector<std::string>{"x"}}, {"n", std::int64_t{1}}}}, {}}}}},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const Result<Event> got = decodeEvent(c.json);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.event);
  }
}

struct RejectedCase {
  std::string_view json;
  std::string_view message;
};

TEST(DecodeEvent, RejectedTextsAndTheirErrors) {
  const std::vector<RejectedCase> cases = {
      {"", "unexpected end of JSON input"},
      {" \n", "unexpected end of JSON input"},
      {"null", "json: cannot decode null into an event"},
      {"[]", "json: cannot decode array into an event"},
      {R"("x")", "json: cannot decode string into an event"},
      {"5", "json: cannot decode number into an event"},
      {"true", "json: cannot decode bool into an event"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {R"({"a":null})", R"(json: cannot decode null into the value of "a")"},
      {R"({"a":{}})", R"(json: cannot decode object into the value of "a")"},
      {R"({"a":[1]})", R"(json: cannot decode number into an element of the list "a")"},
      {R"({"a":["x",{}]})", R"(json: cannot decode object into an element of the list "a")"},
      {R"({"a":[{},"x"]})", R"(json: cannot decode string into an element of the list "a")"},
      {R"({"a":[["x"]]})", R"(json: cannot decode array into an element of the list "a")"},
      {R"({"a":[{"b":[{}]}]})", R"(json: cannot decode object into an element of the list "b")"},
      {R"({"a":[{"b":1,"b":2}]})", R"(json: duplicate key "b")"},
      {R"({"a":["x")", "unexpected end of JSON input"},
      {R"({"<":{}})", R"(json: cannot decode object into the value of "\u003c")"},
      {R"({"n":1.5})", R"(json: the value of "n" is not a 64-bit integer: 1.5)"},
      {R"({"n":1e3})", R"(json: the value of "n" is not a 64-bit integer: 1e3)"},
      {R"({"n":0.0})", R"(json: the value of "n" is not a 64-bit integer: 0.0)"},
      {R"({"n":9223372036854775808})",
       R"(json: the value of "n" is not a 64-bit integer: 9223372036854775808)"},
      {R"({"n":-9223372036854775809})",
       R"(json: the value of "n" is not a 64-bit integer: -9223372036854775809)"},
      {R"({"a":1,"a":2})", R"(json: duplicate key "a")"},
      {R"({"a":1,"\u0061":"x"})", R"(json: duplicate key "a")"},
      {"{\"\xff\":1,\"\xfe\":2}", "json: duplicate key \"\xef\xbf\xbd\""},
      {R"({"a":1}x)", "invalid character 'x' after top-level value"},
      {R"({"a":1} {})", "invalid character '{' after top-level value"},
      {"{}\0"sv, "invalid character '\\x00' after top-level value"},
      {"\f{}", "invalid character '\\x0c' looking for beginning of value"},
      {"{", "unexpected end of JSON input"},
      {R"({"a")", "unexpected end of JSON input"},
      {R"({"a":)", "unexpected end of JSON input"},
      {R"({"a":1)", "unexpected end of JSON input"},
      {R"({"a":1,)", "unexpected end of JSON input"},
      {R"({"a":"x)", "unexpected end of JSON input"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {"{a:1}", "invalid character 'a' looking for beginning of object key string"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {R"({"a":1])", "invalid character ']' after object key:value pair"},
      {R"({"a":tru})", "invalid character '}' in literal"},
      {R"({"a":True})", "invalid character 'T' looking for beginning of value"},
      {R"({"a":01})", "invalid character '1' after object key:value pair"},
      {R"({"a":-})", "invalid character '}' in numeric literal"},
      {R"({"a":1.})", "invalid character '}' after decimal point in numeric literal"},
      {R"({"a":1e})", "invalid character '}' in exponent of numeric literal"},
      {R"({"a":"\x"})", "invalid character 'x' in string escape code"},
      {R"({"a":"\'"})", "invalid character '\\'' in string escape code"},
      {R"({"a":"\u12G4"})", "invalid character 'G' in \\u hexadecimal character escape"},
      {"{\"a\":\"x\ty\"}", "invalid character '\\x09' in string literal"},
  };
  for (const RejectedCase& c : cases) {
    SCOPED_TRACE(std::string(c.json));
    const Result<Event> got = decodeEvent(c.json);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST(DecodeEvent, RoundTripsEveryEncodedEvent) {
  const std::vector<Event> events = {
      {},
      {{"event", "stopped"s}},
      {{"event", "progress"s},
       {"percent", std::int64_t{45}},
       {"summary", "Loading relay descriptors"s}},
      {{"event", "x"s},
       {"max", kMax},
       {"min", kMin},
       {"zero", std::int64_t{0}},
       {"neg", std::int64_t{-1}}},
      {{"t", true}, {"f", false}},
      {{"markup", "<script>&amp;</script>"s}, {"quotes", "\"'\\/"s}},
      {{"controls", std::string("\0\x01\x08\x09\x0a\x0b\x0c\x0d\x1b\x1f\x7f", 11)}},
      {{"separators", "\xe2\x80\xa8 \xe2\x80\xa9 \xe2\x80\xa7 \xe2\x80\xaa"s}},
      {{"astral", "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\xf0\x90\x80\x80"s}},
      {{"boundaries", "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf"s}},
      {{"replacement character itself", "\xef\xbf\xbd"s}},
      {{"\xc3\xa9t\xc3\xa9", "key of non-ASCII"s}, {"<&>", "escaped key"s}, {"", "empty key"s}},
      {{"long", std::string(70000, 'x')}},
      {{"settings",
        EventObjects{{{{"bridges", std::vector<std::string>{"obfs4 192.0.2.1:1 x", "\xe2\x80\xa8"}},
                       {"type", "obfs4"s}}}}},
       {"countries", std::vector<std::string>{}}},
  };
  for (const Event& event : events) {
    const std::string json = encodeEvent(event);
    SCOPED_TRACE(json.substr(0, 200));
    const Result<Event> got = decodeEvent(json);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, event);
  }
}

// Every character, one per event: exact for every valid code point, and each
// byte outside a valid sequence comes back as U+FFFD.
TEST(DecodeEvent, RoundTripsEveryCodePointAndRepairsEveryInvalidByte) {
  constexpr std::uint32_t kPerEvent = 1024;
  for (std::uint32_t first = 0; first <= 0x10FFFF; first += kPerEvent) {
    std::string text;
    for (std::uint32_t code = first; code < first + kPerEvent && code <= 0x10FFFF; ++code) {
      if (code < 0xD800 || code > 0xDFFF) appendUtf8(text, code);
    }
    const Result<Event> got = decodeEvent(encodeEvent({{"s", text}}));
    ASSERT_TRUE(got.has_value()) << "from U+" << std::hex << first;
    ASSERT_EQ(*got, (Event{{"s", text}})) << "from U+" << std::hex << first;
  }
  const std::string replacement = "\xef\xbf\xbd";
  const std::vector<std::pair<std::string, std::string>> repaired = {
      {"\x80", replacement},
      {"\xff", replacement},
      {"a\xc3", "a" + replacement},
      {"\xe2\x82", replacement + replacement},
      {"\xed\xa0\x80", replacement + replacement + replacement},
      {"\xc0\xaf", replacement + replacement},
      {"\xf4\x90\x80\x80", replacement + replacement + replacement + replacement},
  };
  for (const auto& [raw, expected] : repaired) {
    const Result<Event> got = decodeEvent(encodeEvent({{"s", raw}}));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (Event{{"s", expected}}));
  }
}

}  // namespace
}  // namespace velmora
