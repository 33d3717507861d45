#include "distributor/distributor_messages.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <set>

#include "channel/event.h"
#include "channel/json_reader.h"

namespace velmora::distributor {
namespace {

constexpr std::size_t kMaxName = 64;  // a transport's name, a setting's type or source
constexpr std::size_t kMaxChallenge = 8 * 1024;
// The version of the distributor's JSON API that these requests speak.
constexpr std::string_view kApiVersion = R"("version":"0.1.0")";

// ---- requests

std::string jsonStrings(TransportNames names) {
  std::string out = "[";
  for (const std::string& name : names) {
    if (out.size() > 1) out += ',';
    out += encodeJsonString(name);
  }
  return out + "]";
}

std::string transportsBody(TransportNames transports) {
  return R"({"transports":)" + jsonStrings(transports) + "}";
}

// ---- answers

std::unexpected<Error> malformed(const Error& reason) {
  return fail("the distributor's answer is not what was asked for: " + reason.message());
}

Error refusalFor(std::int64_t code) {
  switch (code) {
    case 400: return Error("the distributor could not read the request");
    case 404: return Error("no transport works in that country");
    case 406: return Error("the distributor does not know that country");
    case 419: return Error("the answer to the picture was wrong");
    default: return Error("the distributor answered with error " + std::to_string(code));
  }
}

constexpr bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

bool isCountryCode(std::string_view text) {
  return text.size() == 2 && std::ranges::all_of(text, [](char c) { return c >= 'a' && c <= 'z'; });
}

bool isBase64(std::string_view text) {
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
  });
}

Result<bool> skippedNull(JsonReader& in) {
  auto type = in.nextValueType();
  if (!type) return std::unexpected(type.error());
  if (*type != JsonType::null) return false;
  if (auto read = in.readLiteral("null"); !read) return std::unexpected(read.error());
  return true;
}

// A string of at most `limit` bytes without control bytes; `what` names it in errors.
Result<std::string> readText(JsonReader& in, std::string_view what, std::size_t limit) {
  auto type = in.nextValueType();
  if (!type) return std::unexpected(type.error());
  if (*type != JsonType::string) return fail(std::string(what) + " is not a string");
  std::string text;
  if (auto read = in.readString(&text); !read) return std::unexpected(read.error());
  if (text.size() > limit) {
    return fail(std::string(what) + " is longer than " + std::to_string(limit) + " bytes");
  }
  if (std::ranges::any_of(text, isControl))
    return fail(std::string(what) + " holds a control byte");
  return text;
}

// Appends the strings of an array, `out` holding at most kMaxBridgeLines.
Result<void> appendBridgeLines(JsonReader& in, std::string_view what,
                               std::vector<std::string>& out) {
  auto type = in.nextValueType();
  if (!type) return std::unexpected(type.error());
  if (*type != JsonType::array) return fail(std::string(what) + " is not an array");
  return in.forEachElement([&]() -> Result<void> {
    if (out.size() == kMaxBridgeLines) {
      return fail(std::string(what) + " holds more than " + std::to_string(kMaxBridgeLines) +
                  " lines");
    }
    auto line = readText(in, "a bridge line", kMaxBridgeLine);
    if (!line) return std::unexpected(line.error());
    out.push_back(std::move(*line));
    return {};
  });
}

// An object's members, each name once, the reader at each value for onMember(name).
template <typename OnMember>
Result<void> readObject(JsonReader& in, std::string_view what, OnMember&& onMember) {
  auto type = in.nextValueType();
  if (!type) return std::unexpected(type.error());
  if (*type != JsonType::object) return fail(std::string(what) + " is not an object");
  std::set<std::string> seen;
  return in.forEachMember([&](std::string name) -> Result<void> {
    if (!seen.insert(name).second) return fail(encodeJsonString(name) + " appears twice");
    return onMember(name);
  });
}

Result<std::int64_t> readCode(JsonReader& in) {
  auto type = in.nextValueType();
  if (!type) return std::unexpected(type.error());
  std::int64_t code = 0;
  if (*type == JsonType::number) {
    auto literal = in.readNumber();
    if (!literal) return std::unexpected(literal.error());
    const char* end = literal->data() + literal->size();
    const auto [stop, status] = std::from_chars(literal->data(), end, code);
    if (status == std::errc() && stop == end) return code;
  }
  return fail("an error's code is not a whole number");
}

// The refusal for the first of the distributor's errors.
Result<Error> readErrors(JsonReader& in) {
  auto type = in.nextValueType();
  if (!type) return std::unexpected(type.error());
  if (*type != JsonType::array) return fail("errors is not an array");
  std::optional<std::int64_t> first;
  auto read = in.forEachElement([&]() -> Result<void> {
    std::optional<std::int64_t> code;
    auto item = readObject(in, "an error", [&](const std::string& name) -> Result<void> {
      if (name != "code") return in.skipValue();
      auto number = readCode(in);
      if (!number) return std::unexpected(number.error());
      code = *number;
      return {};
    });
    if (!item) return item;
    if (!code) return fail("an error has no code");
    if (!first) first = code;
    return {};
  });
  if (!read) return std::unexpected(read.error());
  if (!first) return fail("errors is empty");
  return refusalFor(*first);
}

// Reads a whole answer: the members of an object go to onMember, but for
// "errors", which makes the answer a refusal; an array goes to onArray.
template <typename OnMember, typename OnArray>
Result<void> readAnswer(std::string_view json, OnMember&& onMember, OnArray&& onArray) {
  JsonReader in(json);
  std::optional<Error> refusal;
  auto read = [&]() -> Result<void> {
    auto type = in.nextValueType();
    if (!type) return std::unexpected(type.error());
    Result<void> top;
    if (*type == JsonType::object) {
      top = readObject(in, "the answer", [&](const std::string& name) -> Result<void> {
        if (name != "errors") return onMember(in, name);
        auto error = readErrors(in);
        if (!error) return std::unexpected(error.error());
        refusal = std::move(*error);
        return {};
      });
    } else if (*type == JsonType::array) {
      top = onArray(in);
    } else {
      top = fail(std::string("the answer is a ") + jsonTypeName(*type));
    }
    if (!top) return top;
    in.skipWhiteSpace();
    if (!in.atEnd()) return in.syntaxError("after top-level value");
    return {};
  }();
  if (!read) return malformed(read.error());
  if (refusal) return std::unexpected(std::move(*refusal));
  return {};
}

Result<void> arrayIsNotTheAnswer(JsonReader&) { return fail("the answer is an array"); }

// "data": one object of type `type`; its other members go to onMember(name).
template <typename OnMember>
Result<void> readDataItem(JsonReader& in, std::string_view type, OnMember&& onMember) {
  auto kind = in.nextValueType();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != JsonType::array) return fail("data is not an array");
  std::size_t items = 0;
  auto read = in.forEachElement([&]() -> Result<void> {
    if (++items > 1) return fail("data holds more than one item");
    std::optional<std::string> itemType;
    auto item = readObject(in, "data's item", [&](const std::string& name) -> Result<void> {
      if (name != "type") return onMember(name);
      auto text = readText(in, "data's type", kMaxName);
      if (!text) return std::unexpected(text.error());
      itemType = std::move(*text);
      return {};
    });
    if (!item) return item;
    if (itemType != type) return fail("data's item is not a " + std::string(type));
    return {};
  });
  if (!read) return read;
  if (items == 0) return fail("data is empty");
  return {};
}

Result<void> readBridges(JsonReader& in, BridgeSetting& setting) {
  bool typeGiven = false;
  bool sourceGiven = false;
  auto read = readObject(in, "bridges", [&](const std::string& name) -> Result<void> {
    const bool isType = name == "type";
    if (isType || name == "source") {
      auto text = readText(in, isType ? "a setting's type" : "a setting's source", kMaxName);
      if (!text) return std::unexpected(text.error());
      (isType ? setting.type : setting.source) = std::move(*text);
      (isType ? typeGiven : sourceGiven) = true;
      return {};
    }
    if (name != "bridge_strings") return in.skipValue();
    auto none = skippedNull(in);
    if (!none) return std::unexpected(none.error());
    if (*none) return {};
    return appendBridgeLines(in, "bridge_strings", setting.lines);
  });
  if (!read) return read;
  if (!typeGiven) return fail("a setting has no type");
  if (!sourceGiven) return fail("a setting has no source");
  return {};
}

Result<void> readSettingList(JsonReader& in, std::vector<BridgeSetting>& settings) {
  auto none = skippedNull(in);
  if (!none) return std::unexpected(none.error());
  if (*none) return {};
  auto type = in.nextValueType();
  if (!type) return std::unexpected(type.error());
  if (*type != JsonType::array) return fail("settings is not an array");
  return in.forEachElement([&]() -> Result<void> {
    if (settings.size() == kMaxSettings) {
      return fail("settings holds more than " + std::to_string(kMaxSettings) + " settings");
    }
    BridgeSetting setting;
    bool bridgesGiven = false;
    auto read = readObject(in, "a setting", [&](const std::string& name) -> Result<void> {
      if (name != "bridges") return in.skipValue();
      bridgesGiven = true;
      return readBridges(in, setting);
    });
    if (!read) return read;
    if (!bridgesGiven) return fail("a setting has no bridges");
    settings.push_back(std::move(setting));
    return {};
  });
}

Result<void> readCountry(JsonReader& in, std::optional<std::string>& country) {
  auto none = skippedNull(in);
  if (!none) return std::unexpected(none.error());
  if (*none) return {};
  auto text = readText(in, "the country", kMaxName);
  if (!text) return std::unexpected(text.error());
  if (!isCountryCode(*text)) return fail("a country is not two lower-case letters");
  country = std::move(*text);
  return {};
}

std::string helperTransportName(const std::string& distributorName) {
  if (distributorName == "meek" || distributorName == "meek-azure") return "meek_lite";
  return distributorName;
}

// A string member of an answer's item, at most `limit` bytes, read into `out`.
struct TextMember {
  std::string_view name;
  std::size_t limit;
  std::string* out;
  bool given = false;
};

}  // namespace

DistributorRequest settingsRequest(TransportNames transports,
                                   std::optional<std::string_view> country) {
  return {"circumvention/settings",
          R"({"transports":)" + jsonStrings(transports) + R"(,"country":)" +
              (country ? encodeJsonString(*country) : "null") + "}"};
}

DistributorRequest defaultsRequest(TransportNames transports) {
  return {"circumvention/defaults", transportsBody(transports)};
}

DistributorRequest builtinBridgesRequest(TransportNames transports) {
  return {"circumvention/builtin", transportsBody(transports)};
}

DistributorRequest countriesRequest() { return {"circumvention/countries", "{}"}; }

DistributorRequest challengeRequest(std::string_view transport) {
  return {"fetch", R"({"data":[{)" + std::string(kApiVersion) +
                             R"(,"type":"client-transports","supported":[)" +
                             encodeJsonString(transport) + "]}]}"};
}

DistributorRequest solutionRequest(std::string_view transport, std::string_view challenge,
                                   std::string_view solution) {
  return {"check", R"({"data":[{"id":"2",)" + std::string(kApiVersion) +
                             R"(,"type":"moat-solution","transport":)" +
                             encodeJsonString(transport) + R"(,"challenge":)" +
                             encodeJsonString(challenge) + R"(,"solution":)" +
                             encodeJsonString(solution) + R"(,"qrcode":"false"}]})"};
}

Result<CircumventionSettings> readSettingsAnswer(std::string_view json) {
  CircumventionSettings answer;
  auto read = readAnswer(
      json,
      [&](JsonReader& in, const std::string& name) -> Result<void> {
        if (name == "settings") return readSettingList(in, answer.settings);
        if (name == "country") return readCountry(in, answer.country);
        return in.skipValue();
      },
      arrayIsNotTheAnswer);
  if (!read) return std::unexpected(read.error());
  return answer;
}

Result<BuiltinBridges> readBuiltinBridgesAnswer(std::string_view json) {
  BuiltinBridges bridges;
  auto read = readAnswer(
      json,
      [&](JsonReader& in, const std::string& name) -> Result<void> {
        if (name.empty() || name.size() > kMaxName || std::ranges::any_of(name, isControl)) {
          return fail("a transport's name is malformed");
        }
        return appendBridgeLines(in, "a transport's lines", bridges[helperTransportName(name)]);
      },
      arrayIsNotTheAnswer);
  if (!read) return std::unexpected(read.error());
  return bridges;
}

Result<std::vector<std::string>> readCountriesAnswer(std::string_view json) {
  std::vector<std::string> countries;
  bool listed = false;
  auto read = readAnswer(
      json, [](JsonReader& in, const std::string&) { return in.skipValue(); },
      [&](JsonReader& in) -> Result<void> {
        listed = true;
        return in.forEachElement([&]() -> Result<void> {
          if (countries.size() == kMaxCountries) {
            return fail("it lists more than " + std::to_string(kMaxCountries) + " countries");
          }
          auto country = readText(in, "a country", kMaxName);
          if (!country) return std::unexpected(country.error());
          if (!isCountryCode(*country)) return fail("a country is not two lower-case letters");
          countries.push_back(std::move(*country));
          return {};
        });
      });
  if (!read) return std::unexpected(read.error());
  if (!listed) return malformed(Error("the answer is an object"));
  return countries;
}

Result<BridgeChallenge> readChallengeAnswer(std::string_view json) {
  BridgeChallenge answer;
  TextMember members[] = {{"transport", kMaxName, &answer.transport},
                          {"image", kMaxImage, &answer.image},
                          {"challenge", kMaxChallenge, &answer.challenge}};
  auto read = readAnswer(
      json,
      [&](JsonReader& in, const std::string& name) -> Result<void> {
        if (name != "data") return in.skipValue();
        return readDataItem(in, "moat-challenge", [&](const std::string& field) -> Result<void> {
          auto member = std::ranges::find(members, field, &TextMember::name);
          if (member == std::end(members)) return in.skipValue();
          auto text = readText(in, "the challenge's " + field, member->limit);
          if (!text) return std::unexpected(text.error());
          *member->out = std::move(*text);
          member->given = true;
          return {};
        });
      },
      arrayIsNotTheAnswer);
  if (!read) return std::unexpected(read.error());
  for (const TextMember& member : members) {
    if (!member.given) return malformed(Error("it has no " + std::string(member.name)));
  }
  if (!isBase64(answer.image)) return malformed(Error("the picture is not base64"));
  return answer;
}

Result<std::vector<std::string>> readSolutionAnswer(std::string_view json) {
  std::vector<std::string> lines;
  bool given = false;
  auto read = readAnswer(
      json,
      [&](JsonReader& in, const std::string& name) -> Result<void> {
        if (name != "data") return in.skipValue();
        return readDataItem(in, "moat-bridges", [&](const std::string& field) -> Result<void> {
          if (field != "bridges") return in.skipValue();
          given = true;
          return appendBridgeLines(in, "bridges", lines);
        });
      },
      arrayIsNotTheAnswer);
  if (!read) return std::unexpected(read.error());
  if (!given) return malformed(Error("it has no bridges"));
  return lines;
}

}  // namespace velmora::distributor
