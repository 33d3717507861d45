// The helper's questions to the bridge distributor over a scripted ask: what
// is asked, and what of the answers the helper keeps.

#include "tor/bridge_distributor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora {
namespace {

// Puts the helper's questions to a scripted ask that hands back one fixed answer and records each
// request, so a test can check both what was sent and what was kept. The answers are JSON texts
// with the bridge lines below spliced in. The ask functions turn them into settings or a dated
// file of bridge lines, or into an error when a line does not fit its transport. checkCountry
// stands apart: it takes a request member and needs no ask.
const std::string kObfs4 = "obfs4 192.0.2.1:443 0123456789ABCDEF0123456789ABCDEF01234567 cert=AAAA iat-mode=0";
const std::string kSnowflake =
    "snowflake 192.0.2.3:80 2B280B23E1107BB62ABFC40DDCC8824814F80A72 url=https://b.example/";
const std::string kMeek = "meek_lite 192.0.2.20:80 url=https://m.example front=f.example";

// Answers every request with `answer`, keeping what was asked.
struct ScriptedAsk {
  // A Result, so a script can hold a reply body or, through fail(), the failure of the ask itself.
  Result<std::string> answer;
  std::vector<std::string> asked;
  DistributorAsk ask() {
    // The returned ask captures this, so the ScriptedAsk must outlive it and must not be moved in
    // between.
    return [this](const distributor::DistributorRequest& request) {
      asked.push_back(std::string(request.endpoint) + " " + request.body);
      return answer;
    };
  }
};

TEST(BridgeDistributor, SettingsKeepWhatTheHelperCanRunUnderItsOwnNames) {
  // Three settings go in: one to rename, one of a transport that is not among those asked for, and
  // one without bridge_strings.
  ScriptedAsk d{.answer = R"({"settings":[)"
                          R"({"bridges":{"type":"meek","source":"bridgedb","bridge_strings":[")" + kMeek + R"("]}},)"
                          R"({"bridges":{"type":"hysteria2","source":"bridgedb","bridge_strings":["x"]}},)"
                          R"({"bridges":{"type":"snowflake","source":"builtin"}}],"country":"ir"})",
                .asked = {}};
  auto settings = askSettings(d.ask(), std::nullopt);
  ASSERT_TRUE(settings) << settings.error().message();
  // Comparing the whole vector also proves that a single request was made. A country of nullopt is
  // sent as null, not left out.
  EXPECT_EQ(d.asked, std::vector<std::string>{
                         R"(circumvention/settings {"transports":["obfs4","snowflake","webtunnel","meek"],"country":null})"});
  EXPECT_EQ(settings->country, "ir");
  // Three settings in, two out: hysteria2 is dropped without failing the rest. The ASSERT guards
  // the indexing below.
  ASSERT_EQ(settings->settings.size(), 2u);
  // The distributor says "meek"; the helper's name is the word its bridge lines begin with.
  EXPECT_EQ(settings->settings[0].type, "meek_lite");
  EXPECT_EQ(settings->settings[0].lines, std::vector<std::string>{kMeek});
  EXPECT_EQ(settings->settings[1].type, "snowflake");
  EXPECT_EQ(settings->settings[1].source, "builtin");
}

TEST(BridgeDistributor, AnswersWhoseLinesWouldNotPassAreErrors) {
  // The first line lacks a port, so it does not parse. The second parses but is a snowflake line
  // in an obfs4 setting. The errors count bridges from 1.
  const struct {
    std::string answer;
    std::string error;
  } cases[] = {
      {R"({"settings":[{"bridges":{"type":"obfs4","source":"bridgedb","bridge_strings":["obfs4 192.0.2.1"]}}]})",
       "the distributor's bridges are not usable: bridge 1: "},
      {R"({"settings":[{"bridges":{"type":"obfs4","source":"bridgedb","bridge_strings":[")" + kSnowflake + R"("]}}]})",
       "the distributor's bridges are not usable: bridge 1 is not a obfs4 bridge"},
  };
  for (const auto& c : cases) {
    ScriptedAsk d{.answer = c.answer, .asked = {}};
    auto settings = askSettings(d.ask(), std::string("ru"));
    ASSERT_FALSE(settings) << c.answer;
    // Only the start is compared, because the first case's text stops before the parser's own
    // detail.
    EXPECT_TRUE(settings.error().message().starts_with(c.error)) << settings.error().message();
  }
  ScriptedAsk bridges{.answer = R"({"data":[{"id":"3","type":"moat-bridges","bridges":[")" + kMeek +
                                R"("],"qrcode":null}]})",
                      .asked = {}};
  auto own = askBridges(bridges.ask(), "obfs4", "c", "s");
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().message(), "the distributor's bridges are not usable: bridge 1 is not a obfs4 bridge");
}

TEST(BridgeDistributor, RefreshedBuiltinBridgesAreADatedFileOfTheTransportsTheHelperRuns) {
  // The meek lines come under the key "meek-azure", snowflake has an empty list, and hysteria2 is
  // not a transport the helper runs.
  ScriptedAsk d{.answer = R"({"obfs4":[")" + kObfs4 + R"("],"meek-azure":[")" + kMeek + R"("],"snowflake":[],)"
                          R"("hysteria2":["hysteria2 x"]})",
                .asked = {}};
  auto refreshed = askBuiltinBridges(d.ask(), "2027-01-03");
  ASSERT_TRUE(refreshed) << refreshed.error().message();
  // The date passed in lands in the leading comment. The meek_lite line comes before the obfs4 one
  // although the answer gives obfs4 first.
  EXPECT_EQ(refreshed->text,
            "# Built-in bridges from the Tor Project's bridge distributor. Taken on 2027-01-03.\n" + kMeek +
                "\n" + kObfs4 + "\n");
  EXPECT_EQ(refreshed->count, 2u);
  EXPECT_EQ(refreshed->transports, (std::vector<std::string>{"meek_lite", "obfs4"}));

  // With no usable line left, the result is an error and not a file holding just its comment.
  ScriptedAsk none{.answer = std::string(R"({"hysteria2":["hysteria2 x"]})"), .asked = {}};
  auto nothing = askBuiltinBridges(none.ask(), "2027-01-03");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message(), "the distributor gave no built-in bridges the helper can use");
}

TEST(BridgeDistributor, TheAsksErrorIsTheAnswer) {
  ScriptedAsk d{.answer = fail("tls bridges.torproject.org: certificate verify failed: hostname mismatch"),
                .asked = {}};
  // The message comes through unchanged, with no prefix of the question that was asked.
  EXPECT_EQ(askCountries(d.ask()).error().message(),
            "tls bridges.torproject.org: certificate verify failed: hostname mismatch");
  EXPECT_EQ(askChallenge(d.ask(), "obfs4").error().message(),
            "tls bridges.torproject.org: certificate verify failed: hostname mismatch");
}

TEST(BridgeDistributor, ACountryIsTwoLettersGivenInLowerCase) {
  const struct {
    // Three states: nullopt for a member not given, a value, or the error of a member of the wrong
    // type.
    RequestMember<std::string> member;
    std::optional<std::string> country;
    // Empty when the member is to be accepted.
    std::string error;
  } cases[] = {
      {std::nullopt, std::nullopt, ""},
      {Result<std::string>("ru"), "ru", ""},
      {Result<std::string>("RU"), "ru", ""},
      {Result<std::string>("rus"), std::nullopt, "country must be two letters, such as \"ru\""},
      {Result<std::string>("r1"), std::nullopt, "country must be two letters, such as \"ru\""},
      {Result<std::string>(""), std::nullopt, "country must be two letters, such as \"ru\""},
      {Result<std::string>(fail("country must be a string")), std::nullopt, "country must be a string"},
  };
  for (const auto& c : cases) {
    auto country = checkCountry(c.member);
    if (c.error.empty()) {
      ASSERT_TRUE(country) << country.error().message();
      // Compares optionals, so a member not given must succeed with nullopt, while "RU" must come
      // back as "ru".
      EXPECT_EQ(*country, c.country);
    } else {
      ASSERT_FALSE(country);
      EXPECT_EQ(country.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace velmora
