/*
 * Puts questions about bridges to the distributor and turns its answers into settings and lines
 * the helper can run. bundleDistributorAsks gives a factory, the factory gives an ask that carries
 * requests, and the functions at the end build a request, send it through the ask they are handed
 * and parse the body. They depend on nothing but that callable, so they work with any ask. Bridge
 * lines pass checkLines before they are returned, and a failure at any of these steps ends the
 * question with its error.
 */
#include "tor/bridge_distributor.h"

#include <algorithm>

#include "base/path.h"
#include "base/text.h"
#include "distributor/distributor_client.h"
#include "distributor/distributor_route.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "tor/bridge_line.h"
#include "tor/bundle_check.h"
#include "tor/locations.h"
#include "tor/network_settings.h"

namespace velmora {
namespace {

// The route file is a few lines.
constexpr std::size_t kMaxRouteBytes = 16 * 1024;

// Several distributor names may lead to one helper name, as three do to "meek_lite", so the table
// can only be read from distributor to helper.
struct TypeName {
  std::string_view distributor;  // as the distributor names it
  std::string_view helper;       // as bridge lines and the bundle name it
};
// meek's older name, "meek-azure", is only ever read.
constexpr TypeName kTypeNames[] = {
    {"obfs4", "obfs4"}, {"snowflake", "snowflake"}, {"webtunnel", "webtunnel"}, {"meek", "meek_lite"},
    {"meek-azure", "meek_lite"}, {"meek_lite", "meek_lite"},
};

// Lines that would not pass as bridges make the answer unusable: the
// extension could not start with them.
Result<void> checkLines(const std::vector<std::string>& lines, std::string_view transport) {
  auto bridges = checkBridges(lines);
  if (!bridges) return fail("the distributor's bridges are not usable: " + bridges.error().message());
  for (std::size_t i = 0; i < bridges->size(); ++i) {
    // checkBridges accepts a mix of transports, and bridges without one (transport ""), so each
    // bridge is also compared with the transport it was listed under. The number in the message
    // counts from one, as in checkBridges' own errors.
    if ((*bridges)[i].transport != transport) {
      return fail("the distributor's bridges are not usable: bridge " + std::to_string(i + 1) +
                  " is not a " + std::string(transport) + " bridge");
    }
  }
  return {};
}

// Keeps the settings the helper can run, with the helper's transport names.
Result<distributor::CircumventionSettings> usable(Result<distributor::CircumventionSettings> answer) {
  if (!answer) return answer;
  distributor::CircumventionSettings kept{.country = answer->country, .settings = {}};
  for (auto& setting : answer->settings) {
    const auto transport = transportForDistributorType(setting.type);
    // An unknown type is only dropped, while one bad line under a known type fails the whole
    // answer. When no type is known the result is still a success, with the country and no
    // settings.
    if (!transport) continue;
    if (auto checked = checkLines(setting.lines, *transport); !checked) {
      return std::unexpected(checked.error());
    }
    setting.type = *transport;
    kept.settings.push_back(std::move(setting));
  }
  return kept;
}

}  // namespace

// Each name here needs a row in kTypeNames, or usable() would drop the settings that come back for
// it.
std::vector<std::string> distributorTransports() { return {"obfs4", "snowflake", "webtunnel", "meek"}; }

// The match is exact, case included. "meek_lite" maps to itself, so a name that was already
// translated can be passed again.
std::optional<std::string> transportForDistributorType(std::string_view type) {
  for (const TypeName& name : kTypeNames) {
    if (name.distributor == type) return std::string(name.helper);
  }
  return std::nullopt;
}

namespace {

Result<DistributorAsk> bundleDistributorAsk(const std::string& bundle, const std::string& transportState,
                                            const std::optional<Proxy>& proxy,
                                            std::chrono::milliseconds bound) {
  const std::string routeFile = join(platform::kPathStyle, {bundle, std::string(distributor::kDistributorFile)});
  const std::string program = transportProgramIn(bundle, "lyrebird");
  // Tested before anything else, so that an incomplete bundle is reported with the path that is
  // missing.
  for (const std::string& path : {routeFile, program}) {
    if (!platform::pathExists(path)) {
      return fail("The bridge distributor's route is not installed for Velmora (missing " + path + ").");
    }
  }
  // Whoever can change them chooses where the request goes and what runs.
  if (auto safe = checkBundle(bundle, {routeFile, program}); !safe) return std::unexpected(safe.error());
  auto text = platform::readSmallFile(routeFile, kMaxRouteBytes, platform::FinalLink::follow);
  if (!text) return std::unexpected(text.error());
  auto route = distributor::parseDistributorRoute(*text);
  if (!route) return fail(routeFile + ": " + route.error().message());
  std::string proxyUrl;
  if (proxy) {
    // The proxy's URL depends on the route's transport, so the route must be parsed first. Without
    // a proxy the URL stays empty.
    auto url = transportProxyUrl(*proxy, route->transport);
    if (!url) return std::unexpected(url.error());
    proxyUrl = std::move(*url);
  }
  distributor::AskOptions options{.transportProgram = program,
                                  .stateFolder = transportState,
                                  .proxy = std::move(proxyUrl),
                                  .bound = bound};
  // The ask owns its route and options, so it can outlive this call and be used for several
  // requests, each with the same proxy and bound. The route file is not read again for them.
  return DistributorAsk([route = std::move(*route), options = std::move(options)](
                            const distributor::DistributorRequest& request) {
    return distributor::askDistributor(route, options, request);
  });
}

}  // namespace

// Nothing in the bundle is checked or read here: that happens each time the returned function is
// called, so a later call sees a changed route file. A slot error is likewise kept in `state` and
// reported by that call, before the bundle is looked at.
DistributorAsks bundleDistributorAsks(const std::string& bundleDir, const Result<SlotFiles>& slot) {
  const std::string bundle = absoluteOrAsIs(bundleDir);
  const Result<std::string> state =
      slot ? Result<std::string>(join(platform::kPathStyle, {slot->dataDir, "distributor_pt_state"}))
           : Result<std::string>(std::unexpected(slot.error()));
  return [bundle, state](const std::optional<Proxy>& proxy, std::chrono::milliseconds bound)
             -> Result<DistributorAsk> {
    if (!state) return std::unexpected(state.error());
    return bundleDistributorAsk(bundle, *state, proxy, bound);
  };
}

Result<std::optional<std::string>> checkCountry(const RequestMember<std::string>& member) {
  if (!member) return std::optional<std::string>();
  // Absent and invalid are kept apart: an absent member gives success with nullopt, a member that
  // holds an error passes that error on.
  if (!*member) return std::unexpected(member->error());
  std::string country = **member;
  // The size is compared in bytes and the letter ranges are plain ASCII, so no locale plays a
  // part: "RU" becomes "ru", while "r1" and "rus" are refused.
  const bool letters = country.size() == 2 && std::all_of(country.begin(), country.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  if (!letters) return fail("country must be two letters, such as \"ru\"");
  for (char& c : country) c = lowerAscii(c);
  return std::optional<std::string>(std::move(country));
}

Result<distributor::CircumventionSettings> askSettings(const DistributorAsk& ask,
                                                       const std::optional<std::string>& country) {
  const auto transports = distributorTransports();
  auto answer = ask(distributor::settingsRequest(transports, country));
  if (!answer) return std::unexpected(answer.error());
  return usable(distributor::readSettingsAnswer(*answer));
}

Result<distributor::CircumventionSettings> askDefaults(const DistributorAsk& ask) {
  const auto transports = distributorTransports();
  auto answer = ask(distributor::defaultsRequest(transports));
  if (!answer) return std::unexpected(answer.error());
  return usable(distributor::readSettingsAnswer(*answer));
}

Result<std::vector<std::string>> askCountries(const DistributorAsk& ask) {
  auto answer = ask(distributor::countriesRequest());
  if (!answer) return std::unexpected(answer.error());
  return distributor::readCountriesAnswer(*answer);
}

Result<distributor::BridgeChallenge> askChallenge(const DistributorAsk& ask, std::string_view transport) {
  auto answer = ask(distributor::challengeRequest(transport));
  if (!answer) return std::unexpected(answer.error());
  return distributor::readChallengeAnswer(*answer);
}

Result<std::vector<std::string>> askBridges(const DistributorAsk& ask, std::string_view transport,
                                            std::string_view challenge, std::string_view solution) {
  auto answer = ask(distributor::solutionRequest(transport, challenge, solution));
  if (!answer) return std::unexpected(answer.error());
  auto lines = distributor::readSolutionAnswer(*answer);
  if (!lines) return lines;
  // `transport` must be a name that kTypeNames holds. Bridge lines carry the helper's name, so the
  // lines for "meek" are checked as "meek_lite".
  if (auto checked = checkLines(*lines, *transportForDistributorType(transport)); !checked) {
    return std::unexpected(checked.error());
  }
  return lines;
}

Result<RefreshedBuiltinBridges> askBuiltinBridges(const DistributorAsk& ask, std::string_view today) {
  const auto transports = distributorTransports();
  auto answer = ask(distributor::builtinBridgesRequest(transports));
  if (!answer) return std::unexpected(answer.error());
  auto builtin = distributor::readBuiltinBridgesAnswer(*answer);
  if (!builtin) return std::unexpected(builtin.error());
  // The text opens with one comment line for the date, which `count` leaves out: three obfs4 lines
  // and one snowflake line give a count of 4, two transports and five lines of text.
  RefreshedBuiltinBridges refreshed{
      .text = "# Built-in bridges from the Tor Project's bridge distributor. Taken on " +
              std::string(today) + ".\n",
      .count = 0,
      .transports = {}};
  for (const auto& [transport, lines] : *builtin) {
    // Transports the bundle does not carry, or that have no lines, are skipped, but a bad line in
    // one that is kept fails the whole refresh. checkBridges' limits apply to each transport's
    // lines separately, not to the sum.
    if (!findTransport(transport) || lines.empty()) continue;
    if (auto checked = checkLines(lines, transport); !checked) return std::unexpected(checked.error());
    for (const std::string& line : lines) refreshed.text += line + "\n";
    refreshed.count += lines.size();
    refreshed.transports.push_back(transport);
  }
  // Without this, an answer whose transports were all skipped would succeed with a text that holds
  // the date line and no bridges.
  if (refreshed.count == 0) return fail("the distributor gave no built-in bridges the helper can use");
  return refreshed;
}

}  // namespace velmora
