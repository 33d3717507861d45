#include "distributor/distributor_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::distributor {
namespace {

using Lines = std::vector<std::string>;

const std::string kObfs4 =
    "obfs4 192.0.2.3:443 0123456789ABCDEF0123456789ABCDEF01234567 "
    "cert=AbCdEfGhIjKlMnOpQrStUvWxYz0123456789+/AbCdEfGhIjKlMnOpQrStUv iat-mode=0";
const std::string kSnowflake =
    "snowflake 192.0.2.4:80 2B280B23E1107BB62ABFC40DDCC8824814F80A72 "
    "fingerprint=2B280B23E1107BB62ABFC40DDCC8824814F80A72 url=https://broker.example/";
const std::string kMeek =
    "meek_lite 192.0.2.18:80 BE776A53492E1E044A26F17306E1BC46A55A1625 "
    "url=https://meek.example/ front=cdn.example";

std::string quoted(const std::string& line) { return "\"" + line + "\""; }

TEST(DistributorMessages, RequestsHaveTheirEndpointAndCompactBody) {
  const std::vector<std::string> transports = {"obfs4", "snowflake"};
  struct Case {
    DistributorRequest request;
    std::string_view endpoint;
    std::string body;
  };
  const std::vector<Case> cases = {
      {settingsRequest(transports, "ru"), "circumvention/settings",
       R"({"transports":["obfs4","snowflake"],"country":"ru"})"},
      {settingsRequest(transports, std::nullopt), "circumvention/settings",
       R"({"transports":["obfs4","snowflake"],"country":null})"},
      {settingsRequest({}, "ru\"}"), "circumvention/settings",
       R"({"transports":[],"country":"ru\"}"})"},
      {defaultsRequest(transports), "circumvention/defaults",
       R"({"transports":["obfs4","snowflake"]})"},
      {builtinBridgesRequest(transports), "circumvention/builtin",
       R"({"transports":["obfs4","snowflake"]})"},
      {countriesRequest(), "circumvention/countries", "{}"},
      {challengeRequest("obfs4"), "fetch",
       R"({"data":[{"version":"0.1.0","type":"client-transports","supported":["obfs4"]}]})"},
      {solutionRequest("obfs4", "c2VjcmV0=", "x7kq2"), "check",
       R"({"data":[{"id":"2","version":"0.1.0","type":"moat-solution","transport":"obfs4",)"
       R"("challenge":"c2VjcmV0=","solution":"x7kq2","qrcode":"false"}]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.request.endpoint, c.endpoint);
    EXPECT_EQ(c.request.body, c.body);
  }
}

TEST(DistributorMessages, SettingsAnswers) {
  struct Case {
    std::string json;
    std::optional<std::string> country;
    std::vector<BridgeSetting> settings;
  };
  const std::vector<Case> cases = {
      {"{}", std::nullopt, {}},
      {R"({"settings":[],"country":"by"})", "by", {}},
      {R"({"settings":null,"country":null})", std::nullopt, {}},
      {R"({"settings":[{"bridges":{"type":"snowflake","source":"builtin"}},)"
       R"({"bridges":{"type":"obfs4","source":"bridgedb","bridge_strings":[)" +
           quoted(kObfs4) + R"(]}}],"country":"ru"})",
       "ru",
       {{"snowflake", "builtin", {}}, {"obfs4", "bridgedb", {kObfs4}}}},
      {R"( { "future": {"a":[1,2]}, "settings": [ { "rank": 1, "bridges": { "type": "meek",)"
       R"( "source": "builtin", "bridge_strings": null, "extra": true } } ] } )",
       std::nullopt,
       {{"meek", "builtin", {}}}},
  };
  for (const Case& c : cases) {
    auto answer = readSettingsAnswer(c.json);
    ASSERT_TRUE(answer) << c.json << ": " << answer.error().message();
    EXPECT_EQ(answer->country, c.country) << c.json;
    ASSERT_EQ(answer->settings.size(), c.settings.size()) << c.json;
    for (std::size_t i = 0; i < c.settings.size(); ++i) {
      EXPECT_EQ(answer->settings[i].type, c.settings[i].type) << c.json;
      EXPECT_EQ(answer->settings[i].source, c.settings[i].source) << c.json;
      EXPECT_EQ(answer->settings[i].lines, c.settings[i].lines) << c.json;
    }
  }
}

TEST(DistributorMessages, BuiltinBridgesUnderTheHelpersTransportNames) {
  auto answer = readBuiltinBridgesAnswer(
      R"({"obfs4":[)" + quoted(kObfs4) + "," + quoted(kObfs4) + R"(],"snowflake":[)" +
      quoted(kSnowflake) + R"(],"meek-azure":[)" + quoted(kMeek) + R"(],"webtunnel":[]})");
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, (BuiltinBridges{{"obfs4", {kObfs4, kObfs4}},
                                     {"snowflake", {kSnowflake}},
                                     {"meek_lite", {kMeek}},
                                     {"webtunnel", {}}}));

  auto both = readBuiltinBridgesAnswer(R"({"meek":["a"],"meek-azure":["b"],"conjure":["c"]})");
  ASSERT_TRUE(both) << both.error().message();
  EXPECT_EQ(*both, (BuiltinBridges{{"meek_lite", {"a", "b"}}, {"conjure", {"c"}}}));
}

TEST(DistributorMessages, CountriesChallengeAndSolutionAnswers) {
  auto countries = readCountriesAnswer(R"(["by","cn","ir","ru","tm"])");
  ASSERT_TRUE(countries) << countries.error().message();
  EXPECT_EQ(*countries, (Lines{"by", "cn", "ir", "ru", "tm"}));

  auto challenge = readChallengeAnswer(
      R"({"data":[{"id":"1","type":"moat-challenge","version":"0.1.0","transport":"obfs4",)"
      R"("image":"/9j/4AAQSkZJRgABAQ==","challenge":"ZXhhbXBsZQ-_"}]})");
  ASSERT_TRUE(challenge) << challenge.error().message();
  EXPECT_EQ(challenge->transport, "obfs4");
  EXPECT_EQ(challenge->image, "/9j/4AAQSkZJRgABAQ==");
  EXPECT_EQ(challenge->challenge, "ZXhhbXBsZQ-_");

  auto lines = readSolutionAnswer(R"({"data":[{"id":"3","type":"moat-bridges","bridges":[)" +
                                  quoted(kObfs4) + R"(],"qrcode":null}]})");
  ASSERT_TRUE(lines) << lines.error().message();
  EXPECT_EQ(*lines, Lines{kObfs4});
}

// The message of each reader's failure on `json`, or "" when it succeeds.
template <auto read>
std::string failureOf(std::string_view json) {
  auto answer = read(json);
  return answer ? "" : answer.error().message();
}

using Reader = std::string (*)(std::string_view);
const Reader kEveryReader[] = {
    failureOf<readSettingsAnswer>,  failureOf<readBuiltinBridgesAnswer>,
    failureOf<readCountriesAnswer>, failureOf<readChallengeAnswer>,
    failureOf<readSolutionAnswer>,
};

TEST(DistributorMessages, EveryReaderSaysEachDistributorErrorInItsOwnWords) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"400", "the distributor could not read the request"},
      {"404", "no transport works in that country"},
      {"406", "the distributor does not know that country"},
      {"419", "the answer to the picture was wrong"},
      {"500", "the distributor answered with error 500"},
      {"-3", "the distributor answered with error -3"},
  };
  for (const auto& [code, text] : cases) {
    // The distributor's own detail, outside text, is never used.
    const std::string json = R"({"errors":[{"detail":"<b>secret</b>","code":)" + code +
                             R"(,"status":"x"},{"code":400}]})";
    for (Reader reader : kEveryReader) EXPECT_EQ(reader(json), text) << json;
  }
}

std::string repeated(const std::string& item, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + item;
  return out;
}

TEST(DistributorMessages, MalformedAndOversizedAnswers) {
  const Reader settings = failureOf<readSettingsAnswer>;
  const Reader builtin = failureOf<readBuiltinBridgesAnswer>;
  const Reader countries = failureOf<readCountriesAnswer>;
  const Reader challenge = failureOf<readChallengeAnswer>;
  const Reader solution = failureOf<readSolutionAnswer>;
  const std::string line = quoted("obfs4 x");
  const std::string setting = R"({"bridges":{"type":"obfs4","source":"bridgedb"}})";
  const auto challengeWith = [](const std::string& members) {
    return R"({"data":[{"type":"moat-challenge",)" + members + "}]}";
  };
  const std::string picked = R"("transport":"obfs4","challenge":"c",)";
  struct Case {
    Reader reader;
    std::string json;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {settings, "", "unexpected end of JSON input"},
      {settings, "{} {}", "invalid character '{' after top-level value"},
      {settings, "[]", "the answer is an array"},
      {settings, "\"ok\"", "the answer is a string"},
      {settings, R"({"settings":{}})", "settings is not an array"},
      {settings, R"({"settings":[],"settings":[]})", "\"settings\" appears twice"},
      {settings, R"({"settings":[{}]})", "a setting has no bridges"},
      {settings, R"({"settings":[{"bridges":{"source":"builtin"}}]})", "a setting has no type"},
      {settings, R"({"settings":[{"bridges":{"type":"obfs4"}}]})", "a setting has no source"},
      {settings, R"({"settings":[{"bridges":{"type":4,"source":"builtin"}}]})",
       "a setting's type is not a string"},
      {settings,
       R"({"settings":[{"bridges":{"type":"obfs4","source":"bridgedb","bridge_strings":"x"}}]})",
       "bridge_strings is not an array"},
      {settings,
       R"({"settings":[{"bridges":{"type":"obfs4","source":"bridgedb","bridge_strings":[7]}}]})",
       "a bridge line is not a string"},
      {settings,
       R"({"settings":[{"bridges":{"type":"obfs4","source":"bridgedb","bridge_strings":["a\nBridge b"]}}]})",
       "a bridge line holds a control byte"},
      {settings, R"({"settings":[)" + repeated(setting, kMaxSettings + 1) + "]}",
       "settings holds more than 64 settings"},
      {settings, R"({"country":"RU"})", "a country is not two lower-case letters"},
      {settings, R"({"country":"rus"})", "a country is not two lower-case letters"},
      {settings, R"({"errors":{"code":400}})", "errors is not an array"},
      {settings, R"({"errors":[]})", "errors is empty"},
      {settings, R"({"errors":[{"detail":"x"}]})", "an error has no code"},
      {settings, R"({"errors":[{"code":"400"}]})", "an error's code is not a whole number"},
      {settings, R"({"errors":[{"code":400.5}]})", "an error's code is not a whole number"},
      {builtin, R"({"obfs4":[)" + repeated(line, kMaxBridgeLines + 1) + "]}",
       "a transport's lines holds more than 64 lines"},
      {builtin,
       R"({"meek":[)" + repeated(line, 40) + R"(],"meek-azure":[)" + repeated(line, 25) + "]}",
       "a transport's lines holds more than 64 lines"},
      {builtin, R"({"obfs4":[")" + std::string(kMaxBridgeLine + 1, 'a') + R"("]})",
       "a bridge line is longer than 2048 bytes"},
      {builtin, R"({"obfs4":[],"obfs4":[]})", "\"obfs4\" appears twice"},
      {builtin, R"({"":[]})", "a transport's name is malformed"},
      {builtin, R"({"obfs4":null})", "a transport's lines is not an array"},
      {countries, R"({"countries":["ru"]})", "the answer is an object"},
      {countries, R"(["ru",1])", "a country is not a string"},
      {countries, R"(["ru","RU"])", "a country is not two lower-case letters"},
      {countries, "[" + repeated("\"aa\"", kMaxCountries + 1) + "]",
       "it lists more than 512 countries"},
      {challenge, "{}", "it has no transport"},
      {challenge, R"({"data":[]})", "data is empty"},
      {challenge, R"({"data":{}})", "data is not an array"},
      {challenge, R"({"data":[{"type":"moat-bridges"}]})", "data's item is not a moat-challenge"},
      {challenge, R"({"data":[{"transport":"obfs4"}]})", "data's item is not a moat-challenge"},
      {challenge, R"({"data":[1]})", "data's item is not an object"},
      {challenge, challengeWith(R"("transport":"obfs4","image":"AA==")"), "it has no challenge"},
      {challenge, challengeWith(picked + R"("image":"<svg onload=x>")"),
       "the picture is not base64"},
      {challenge, challengeWith(picked + R"("image":")" + std::string(kMaxImage + 1, 'A') + "\""),
       "the challenge's image is longer than 1048576 bytes"},
      {challenge, challengeWith(picked + picked + R"("image":"AA==")"),
       "\"transport\" appears twice"},
      {solution, R"({"data":[{"type":"moat-bridges"}]})", "it has no bridges"},
      {solution,
       R"({"data":[{"type":"moat-bridges","bridges":[]},{"type":"moat-bridges","bridges":[]}]})",
       "data holds more than one item"},
      {solution,
       R"({"data":[{"type":"moat-bridges","bridges":[)" + repeated(line, kMaxBridgeLines + 1) +
           "]}]}",
       "bridges holds more than 64 lines"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.reader(c.json), "the distributor's answer is not what was asked for: " + c.reason)
        << c.json.substr(0, 200);
  }
}

TEST(DistributorMessages, AnswersAtTheirBoundsAreRead) {
  const std::string longest = quoted(std::string(kMaxBridgeLine, 'a'));
  const std::string builtin = R"({"bridges":{"type":"obfs4","source":"builtin"}})";
  auto settings =
      readSettingsAnswer(R"({"settings":[)" + repeated(builtin, kMaxSettings - 1) +
                         R"(,{"bridges":{"type":"obfs4","source":"bridgedb","bridge_strings":[)" +
                         repeated(longest, kMaxBridgeLines) + "]}}]}");
  ASSERT_TRUE(settings) << settings.error().message();
  EXPECT_EQ(settings->settings.size(), kMaxSettings);
  EXPECT_EQ(settings->settings.back().lines.size(), kMaxBridgeLines);

  auto challenge = readChallengeAnswer(R"({"data":[{"type":"moat-challenge","transport":"obfs4",)"
                                       R"("challenge":"c","image":")" +
                                       std::string(kMaxImage, 'A') + "\"}]}");
  ASSERT_TRUE(challenge) << challenge.error().message();
  EXPECT_EQ(challenge->image.size(), kMaxImage);
}

}  // namespace
}  // namespace velmora::distributor
