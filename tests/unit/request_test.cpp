/*
 * Feeds literal JSON bodies to decodeRequest and checks the Request or the error that comes back.
 * Two tables hold the bodies that must decode, with the expected Cmd, and those that must fail.
 * Later tests take what a table of names and bodies cannot show: which of two errors is reported,
 * very deep nesting, a body of 65536 bytes, and the optional members under network and bridge. A
 * wrong type in cmd fails the whole decoding, while one in those members leaves the request usable
 * and, where the tests look, a complaint stored in the member. A syntax error fails the body
 * wherever it stands.
 */
#include "channel/request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmora {
namespace {

using namespace std::string_view_literals;

// The fields are views so that the tables can be constexpr and a body can hold a NUL byte. A plain
// literal converted to a view ends at its first NUL, so entries containing one need the sv suffix.
struct DecodeCase {
  std::string_view name;
  std::string_view body;
  std::optional<std::string_view> cmd;  // nullopt: a decoding failure
};

// An empty expected Cmd means success without a usable cmd, which is not a failure. Keys match in
// any letter case but at full length, and after their escapes are resolved. A later string
// replaces an earlier one, but null leaves it: "a" then null gives "a". A surrogate pair joins
// into one character: d83d and de00 give 0x10000 + 0xF400 + 0x200 = U+1F600, or f0 9f 98 80. A
// lone surrogate or an invalid byte becomes U+FFFD, written ef bf bd. Some literals are split
// because a hex escape would swallow a following letter such as b.
constexpr DecodeCase kAccepted[] = {
    {"plain", R"({"cmd":"start"})", "start"},
    {"key in capitals", R"({"CMD":"stop"})", "stop"},
    {"key with a capital first letter", R"({"Cmd":"status"})", "status"},
    {"key in mixed case", R"({"cMd":"version"})", "version"},
    {"key with a trailing space is another key", R"({"cmd ":"start"})", ""},
    {"longer key is another key", R"({"cmdx":"start"})", ""},
    {"shorter key is another key", R"({"cm":"start"})", ""},
    {"other members ignored", R"({"id":7,"cmd":"newIdentity","opts":{"a":[1,{"b":null}]}})",
     "newIdentity"},
    {"last member wins", R"({"cmd":"a","cmd":"b"})", "b"},
    {"last member wins across letter case", R"({"cmd":"a","CMD":"b"})", "b"},
    {"key written with escapes", R"({"\u0063\u006D\u0064":"start"})", "start"},
    {"key in capitals written with escapes", R"({"\u0043MD":"stop"})", "stop"},
    {"value written with escapes", R"({"cmd":"\u0073\u0074\u0061rt"})", "start"},
    {"null value leaves Cmd empty", R"({"cmd":null})", ""},
    {"null value keeps an earlier value", R"({"cmd":"a","cmd":null})", "a"},
    {"top-level null", "null", ""},
    {"empty object", "{}", ""},
    {"white space around the value", " \t\r\n{\"cmd\":\"a\"}\n\r\t ", "a"},
    {"white space around null", " null\n", ""},
    {"white space between tokens", "{ \"cmd\" :\t\"a\" ,\r\n\"x\" : [ 1 , 2 ] }", "a"},
    {"cmd inside another member is ignored", R"({"x":{"cmd":"inner"}})", ""},
    {"nested cmd does not override", R"({"cmd":"outer","x":{"cmd":"inner"}})", "outer"},
    {"nested cmd of a wrong type is no failure", R"({"x":{"cmd":5},"cmd":"a"})", "a"},
    {"cmd inside an array is ignored", R"({"x":[{"cmd":"inner"}]})", ""},
    {"empty containers", R"({"a":[],"b":{},"c":[[]],"cmd":"a"})", "a"},
    {"simple escapes", R"({"cmd":"q\"b\\s\/b\bf\fn\nr\rt\t"})", "q\"b\\s/b\bf\fn\nr\rt\t"},
    {"escaped non-ASCII", R"({"cmd":"\u00e9\u20AC"})", "\xc3\xa9\xe2\x82\xac"},
    {"escaped NUL", R"({"cmd":"a\u0000b"})", "a\0b"sv},
    {"surrogate pair", R"({"cmd":"\ud83d\ude00"})", "\xf0\x9f\x98\x80"},
    {"lone high surrogate", R"({"cmd":"\ud83d"})", "\xef\xbf\xbd"},
    {"lone low surrogate", R"({"cmd":"\uDE00x"})", "\xef\xbf\xbdx"},
    {"high surrogate before a plain letter", R"({"cmd":"\ud83dx"})", "\xef\xbf\xbdx"},
    {"high surrogate before a non-surrogate escape", R"({"cmd":"\ud83d\u0041"})",
     "\xef\xbf\xbd"
     "A"},
    {"two high surrogates then a low one", R"({"cmd":"\ud83d\ud83d\ude00"})",
     "\xef\xbf\xbd\xf0\x9f\x98\x80"},
    {"raw non-ASCII kept", "{\"cmd\":\"caf\xc3\xa9\"}", "caf\xc3\xa9"},
    {"raw delete character kept", "{\"cmd\":\"a\x7f\"}", "a\x7f"},
    {"invalid byte becomes U+FFFD",
     "{\"cmd\":\"a\xff"
     "b\"}",
     "a\xef\xbf\xbd"
     "b"},
    {"truncated sequence, one U+FFFD per byte", "{\"cmd\":\"\xe2\x82\"}",
     "\xef\xbf\xbd\xef\xbf\xbd"},
    {"surrogate in UTF-8, one U+FFFD per byte", "{\"cmd\":\"\xed\xa0\x80\"}",
     "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    {"overlong form", "{\"cmd\":\"\xc0\xaf\"}", "\xef\xbf\xbd\xef\xbf\xbd"},
    {"invalid UTF-8 in an ignored member", "{\"x\":\"\xff\",\"cmd\":\"a\"}", "a"},
    {"negative zero", R"({"n":-0,"cmd":"a"})", "a"},
    {"zero with fraction", R"({"n":0.0,"cmd":"a"})", "a"},
    {"exponent out of range", R"({"n":1e999,"cmd":"a"})", "a"},
    {"huge integer", R"({"n":123456789012345678901234567890,"cmd":"a"})", "a"},
    {"capital exponent with sign", R"({"n":1.5E+3,"cmd":"a"})", "a"},
    {"negative exponent", R"({"n":-1.25e-7,"cmd":"a"})", "a"},
    {"literals", R"({"t":true,"f":false,"n":null,"cmd":"a"})", "a"},
};

// A wrong type for cmd is not healed by a good value before or after it. White space is just
// space, tab, line feed and carriage return, so a form feed, a no-break space or a byte order mark
// around the value fails. Errors in ignored members count too, as with the unknown escape under x.
// The sv suffix on the trailing NUL entry matters: without it the body would be a plain {}, which
// decodes.
constexpr DecodeCase kRejected[] = {
    {"empty body", "", std::nullopt},
    {"only white space", " \n", std::nullopt},
    {"top-level string", R"("start")", std::nullopt},
    {"top-level number", "5", std::nullopt},
    {"top-level true", "true", std::nullopt},
    {"top-level false", "false", std::nullopt},
    {"top-level empty array", "[]", std::nullopt},
    {"top-level array holding an object", R"([{"cmd":"start"}])", std::nullopt},
    {"number value", R"({"cmd":5})", std::nullopt},
    {"object value", R"({"cmd":{}})", std::nullopt},
    {"array value", R"({"cmd":[]})", std::nullopt},
    {"true value", R"({"cmd":true})", std::nullopt},
    {"false value", R"({"cmd":false})", std::nullopt},
    {"number value under a capital key", R"({"CMD":-1.5})", std::nullopt},
    {"object value holding a cmd", R"({"cmd":{"cmd":"a"}})", std::nullopt},
    {"wrong type before a good value", R"({"cmd":5,"cmd":"a"})", std::nullopt},
    {"wrong type after a good value", R"({"cmd":"a","cmd":5})", std::nullopt},
    {"trailing character", R"({"cmd":"a"}x)", std::nullopt},
    {"second object", R"({"cmd":"a"}{})", std::nullopt},
    {"second object after white space", R"({"cmd":"a"} {"cmd":"b"})", std::nullopt},
    {"second null", "null null", std::nullopt},
    {"extra closing brace", "{}}", std::nullopt},
    {"trailing NUL", "{}\0"sv, std::nullopt},
    {"leading form feed", "\f{}", std::nullopt},
    {"leading vertical tab", "\v{}", std::nullopt},
    {"trailing form feed", "{}\f", std::nullopt},
    {"leading no-break space", "\xc2\xa0{}", std::nullopt},
    {"leading byte order mark", "\xef\xbb\xbf{}", std::nullopt},
    {"unknown escape", R"({"cmd":"\x41"})", std::nullopt},
    {"escaped apostrophe", R"({"cmd":"\'"})", std::nullopt},
    {"capital U escape", R"({"cmd":"\U0041"})", std::nullopt},
    {"short unicode escape", R"({"cmd":"\u12"})", std::nullopt},
    {"non-hex unicode escape", R"({"cmd":"\u12G4"})", std::nullopt},
    {"bad escape after a high surrogate", R"({"cmd":"\ud83d\uZZZZ"})", std::nullopt},
    {"bad escape in an ignored member", R"({"x":"\q","cmd":"a"})", std::nullopt},
    {"backslash at the end", R"({"cmd":"\)", std::nullopt},
    {"raw tab in a string", "{\"cmd\":\"a\tb\"}", std::nullopt},
    {"raw line feed in a string", "{\"cmd\":\"a\nb\"}", std::nullopt},
    {"raw NUL in a string", "{\"cmd\":\"a\0b\"}"sv, std::nullopt},
    {"raw unit separator in a key", "{\"c\x1f\":\"a\"}", std::nullopt},
    {"leading zero", R"({"n":01})", std::nullopt},
    {"negative leading zero", R"({"n":-01})", std::nullopt},
    {"nothing after the point", R"({"n":1.})", std::nullopt},
    {"point before the exponent", R"({"n":1.e5})", std::nullopt},
    {"nothing before the point", R"({"n":.5})", std::nullopt},
    {"plus sign", R"({"n":+1})", std::nullopt},
    {"lone minus", R"({"n":-})", std::nullopt},
    {"double minus", R"({"n":--1})", std::nullopt},
    {"empty exponent", R"({"n":1e})", std::nullopt},
    {"exponent with only a sign", R"({"n":1e+})", std::nullopt},
    {"hexadecimal number", R"({"n":0x10})", std::nullopt},
    {"NaN", R"({"n":NaN})", std::nullopt},
    {"Infinity", R"({"n":Infinity})", std::nullopt},
    {"truncated true", R"({"n":tru})", std::nullopt},
    {"truncated null", R"({"n":nul})", std::nullopt},
    {"truncated top-level null", "nul", std::nullopt},
    {"capitalised literal", R"({"n":True})", std::nullopt},
    {"literal with trailing letters", R"({"n":nulls})", std::nullopt},
    {"unterminated object", "{", std::nullopt},
    {"object ends after a member", R"({"cmd":"a")", std::nullopt},
    {"object ends after a comma", R"({"cmd":"a",)", std::nullopt},
    {"object ends after a key", R"({"cmd")", std::nullopt},
    {"object ends after a colon", R"({"cmd":)", std::nullopt},
    {"unterminated string", R"({"cmd":"a)", std::nullopt},
    {"unterminated array", R"({"x":[1,)", std::nullopt},
    {"array closed by a brace", R"({"x":[1,2}})", std::nullopt},
    {"object closed by a bracket", R"({"x":{]})", std::nullopt},
    {"trailing comma in an object", R"({"cmd":"a",})", std::nullopt},
    {"trailing comma in an array", R"({"x":[1,]})", std::nullopt},
    {"lone comma", "{,}", std::nullopt},
    {"missing colon", R"({"cmd" "a"})", std::nullopt},
    {"missing comma", R"({"cmd":"a" "x":1})", std::nullopt},
    {"unquoted key", R"({cmd:"a"})", std::nullopt},
    {"single quotes", R"({'cmd':'a'})", std::nullopt},
    {"number as key", R"({1:2})", std::nullopt},
};

// The entries share one loop, so the trace names the entry that failed.
TEST(DecodeRequest, AcceptedBodies) {
  for (const DecodeCase& c : kAccepted) {
    SCOPED_TRACE(std::string(c.name));
    const Result<Request> got = decodeRequest(c.body);
    // Must stay an ASSERT: the next line reads the value, which a failed result does not have. It
    // also ends the test at the first body that is refused.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // Reading cmd needs an entry that has one, so an accepted body must never be listed with
    // nullopt. The comparison goes by length, so the NUL in the escaped NUL entry counts as one of
    // its three bytes.
    EXPECT_EQ(got->Cmd, *c.cmd);
  }
}

TEST(DecodeRequest, RejectedBodies) {
  for (const DecodeCase& c : kRejected) {
    SCOPED_TRACE(std::string(c.name));
    const Result<Request> got = decodeRequest(c.body);
    // The streamed text is evaluated just when the assertion fails, which is when a value exists
    // to read Cmd from.
    ASSERT_FALSE(got.has_value()) << "Cmd: " << got->Cmd;
    // The wording is left open here; a refusal merely has to say something.
    EXPECT_FALSE(got.error().message().empty());
  }
}

// Decoding must go on past a wrong type to the end of the body, since a later syntax error takes
// precedence over it.
TEST(DecodeRequest, SyntaxErrorAfterTypeErrorIsReported) {
  // The same syntax error with and without an earlier type error.
  const Result<Request> typeThenSyntax = decodeRequest(R"({"cmd":5,"x":})");
  // The stray brace is at offset 15 here and at 13 in the body above, so equal messages also
  // require that the text carries no position.
  const Result<Request> syntaxOnly = decodeRequest(R"({"cmd":"a","x":})");
  // This body is well formed, so the type error is what remains to be reported.
  const Result<Request> typeOnly = decodeRequest(R"({"cmd":5,"x":1})");
  ASSERT_FALSE(typeThenSyntax.has_value());
  ASSERT_FALSE(syntaxOnly.has_value());
  ASSERT_FALSE(typeOnly.has_value());
  EXPECT_EQ(typeThenSyntax.error().message(), syntaxOnly.error().message());
  // Without this, one fixed message for both kinds of error would pass the comparison above.
  EXPECT_NE(typeThenSyntax.error().message(), typeOnly.error().message());
}

// Nesting has no limit at this depth, and unclosed nesting must end in an ordinary error. A
// decoder that recursed once per level would need 65536 nested calls here.
TEST(DecodeRequest, DeepNesting) {
  constexpr std::size_t kDepth = 65536;
  struct NestingCase {
    std::string name;
    std::string body;
    bool accepted;
  };
  std::string nestedObjects;
  // For a depth of 2 this and the next line build {"a":{"a":1}}; the 1 is there because the
  // innermost key needs a value.
  for (std::size_t i = 0; i < kDepth; ++i) nestedObjects += R"({"a":)";
  nestedObjects += "1" + std::string(kDepth, '}');
  const NestingCase cases[] = {
      {"only opening brackets", std::string(kDepth, '['), false},
      {"only opening braces", std::string(kDepth, '{'), false},
      {"brackets in a member, closed",
       R"({"x":)" + std::string(kDepth, '[') + std::string(kDepth, ']') + R"(,"cmd":"a"})", true},
      {"objects in a member, closed", R"({"x":)" + nestedObjects + R"(,"cmd":"a"})", true},
      {"brackets in a member, one left open",
       R"({"x":)" + std::string(kDepth, '[') + std::string(kDepth - 1, ']') + "}", false},
  };
  for (const NestingCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Request> got = decodeRequest(c.body);
    // Compares both ways, and stops on a mismatch so that Cmd is not read from a failed result
    // below.
    ASSERT_EQ(got.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(got->Cmd, "a");
    }
  }
}

// Unlike cmd, these members may hold a number, an array or an object where something else is
// expected, before or after cmd and in any letter case, and Cmd still arrives.
TEST(DecodeRequest, NetworkMembersOfAWrongTypeNeverFailTheDecoding) {
  const struct {
    std::string_view body;
    std::string_view cmd;
  } cases[] = {
      {R"({"cmd":"start","bridges":5})", "start"},
      {R"({"cmd":"start","bridges":["a",{"b":[1]}]})", "start"},
      {R"({"proxy":[1],"cmd":"start"})", "start"},
      {R"({"cmd":"start","reachablePorts":[[443]]})", "start"},
      {R"({"cmd":"stop","BRIDGES":{"a":1},"Proxy":true})", "stop"},
      {R"({"cmd":"start","automatic":"yes"})", "start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.body));
    const Result<Request> got = decodeRequest(c.body);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->Cmd, c.cmd);
  }
  // A syntax error inside them still fails the whole body.
  for (std::string_view body :
       {R"({"cmd":"start","bridges":["a",]})", R"({"cmd":"start","reachablePorts":[1 2]})",
        R"({"cmd":"start","proxy":"a)"}) {
    SCOPED_TRACE(std::string(body));
    // In turn: a comma with nothing after it, two numbers without a comma, and a string that never
    // ends.
    EXPECT_FALSE(decodeRequest(body).has_value());
  }
}

TEST(DecodeRequest, AutomaticIsTrueFalseOrAComplaint) {
  const struct {
    std::string_view body;
    // With an empty complaint, nullopt here means that the member must come out as not given.
    std::optional<bool> value;
    std::string complaint;
  } cases[] = {
      {R"({"cmd":"start","automatic":true})", true, ""},
      {R"({"cmd":"start","Automatic":false})", false, ""},
      {R"({"cmd":"start","automatic":null})", std::nullopt, ""},
      {R"({"cmd":"start"})", std::nullopt, ""},
      {R"({"cmd":"start","automatic":1})", std::nullopt, "automatic must be true or false"},
      {R"({"cmd":"start","automatic":"true"})", std::nullopt, "automatic must be true or false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.body));
    const Result<Request> got = decodeRequest(c.body);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // Two layers: the outer optional is empty when the member is missing or null, and the result
    // inside holds either the value or the complaint.
    const auto& member = got->network.automatic;
    // Checked first because complaint entries also have no value and would otherwise be taken for
    // missing members.
    if (!c.complaint.empty()) {
      ASSERT_TRUE(member.has_value() && !member->has_value());
      EXPECT_EQ(member->error().message(), c.complaint);
    } else if (c.value) {
      ASSERT_TRUE(member.has_value() && member->has_value());
      // The first star opens the optional, the second the result; the assertion above has checked
      // both.
      EXPECT_EQ(**member, *c.value);
    } else {
      EXPECT_FALSE(member.has_value());
    }
  }
  // A misspelt literal is a syntax error rather than a wrong type, so there is no request to carry
  // a complaint.
  EXPECT_FALSE(decodeRequest(R"({"cmd":"start","automatic":tru})").has_value());
}

TEST(DecodeRequest, TheDistributorsMembersAreStringsOrComplaints) {
  const struct {
    std::string_view body;
    // Picks the member to look at, in lower case whatever the body's spelling.
    std::string_view key;
    std::optional<std::string> value;
    std::string complaint;
  } cases[] = {
      {R"({"cmd":"circumventionSettings","Country":"ru"})", "country", "ru", ""},
      {R"({"cmd":"circumventionSettings","country":null})", "country", std::nullopt, ""},
      {R"({"cmd":"circumventionSettings","country":7})", "country", std::nullopt, "country must be a string"},
      {R"({"cmd":"requestBridges","transport":"obfs4"})", "transport", "obfs4", ""},
      {R"({"cmd":"requestBridges","transport":["obfs4"]})", "transport", std::nullopt,
       "transport must be a string"},
      {R"({"cmd":"solveChallenge","challenge":"c1"})", "challenge", "c1", ""},
      {R"({"cmd":"solveChallenge","challenge":{}})", "challenge", std::nullopt, "challenge must be a string"},
      {R"({"cmd":"solveChallenge","SOLUTION":"x y"})", "solution", "x y", ""},
      {R"({"cmd":"solveChallenge","solution":false})", "solution", std::nullopt, "solution must be a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.body));
    const Result<Request> got = decodeRequest(c.body);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // Refers into got, so it must not outlive this iteration. Any key other than the first three
    // falls through to solution, so a new member needs its own branch here.
    const RequestMember<std::string>& member =
        c.key == "country"     ? got->network.country
        : c.key == "transport" ? got->bridge.transport
        : c.key == "challenge" ? got->bridge.challenge
                               : got->bridge.solution;
    if (!c.complaint.empty()) {
      ASSERT_TRUE(member.has_value() && !member->has_value());
      EXPECT_EQ(member->error().message(), c.complaint);
    } else if (c.value) {
      ASSERT_TRUE(member.has_value() && member->has_value());
      EXPECT_EQ(**member, *c.value);
    } else {
      // Covers country given as null, which counts as not given and draws no complaint.
      EXPECT_FALSE(member.has_value());
    }
  }
}

TEST(DecodeRequest, LargestBodyDecodes) {
  const std::string head = R"({"cmd":"start","pad":")";
  const std::string tail = R"("})";
  // The head is 22 bytes and the tail 2, so 65512 letters fill the body up to 65536.
  const std::string body = head + std::string(65536 - head.size() - tail.size(), 'x') + tail;
  // Guards the sum above if the head or the tail is edited.
  ASSERT_EQ(body.size(), 65536u);
  const Result<Request> got = decodeRequest(body);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->Cmd, "start");
}

}  // namespace
}  // namespace velmora
