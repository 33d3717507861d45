#pragma once

// The helper's questions to the Tor Project's bridge distributor, each one
// request over the route the bundle names (data/distributor.txt): through
// the bundle's meek_lite transport, TLS to the distributor inside it. Only
// counts of what was asked and answered reach the log.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "distributor/distributor_messages.h"
#include "channel/request.h"
#include "tor/proxy_url.h"
#include "tor/state_slot.h"

namespace velmora {

// A question to the distributor may take this long, the transport's start,
// the CDN's detour and TLS included.
inline constexpr std::chrono::milliseconds kDistributorBound{60000};

// Sends one request and gives the answer's body.
using DistributorAsk = std::function<Result<std::string>(const distributor::DistributorRequest&)>;
// An ask through `proxy`, when given, within `bound`; or why there is none.
using DistributorAsks =
    std::function<Result<DistributorAsk>(const std::optional<Proxy>& proxy, std::chrono::milliseconds bound)>;

// The bundle's route, through the bundle's lyrebird, whose state goes to the
// slot's data folder; without a slot, the slot's error.
DistributorAsks bundleDistributorAsks(const std::string& bundleDir, const Result<SlotFiles>& slot);

// Two ASCII letters, given in lower case; nullopt when the member is absent.
Result<std::optional<std::string>> checkCountry(const RequestMember<std::string>& country);

// The transports the helper asks the distributor about: those the bundle
// carries, as the distributor names them.
std::vector<std::string> distributorTransports();

// The kinds of bridges the helper can run ("obfs4", "meek_lite", ...) for
// the distributor's name of one; nullopt for one it cannot.
std::optional<std::string> transportForDistributorType(std::string_view type);

// The settings for a country (two lower-case letters), or where the
// distributor sees the request come from; settings of a transport the
// helper cannot run are left out, and bridge lines that would not pass as
// bridges make the answer an error.
Result<distributor::CircumventionSettings> askSettings(const DistributorAsk& ask,
                                                       const std::optional<std::string>& country);
Result<distributor::CircumventionSettings> askDefaults(const DistributorAsk& ask);
Result<std::vector<std::string>> askCountries(const DistributorAsk& ask);
Result<distributor::BridgeChallenge> askChallenge(const DistributorAsk& ask, std::string_view transport);
Result<std::vector<std::string>> askBridges(const DistributorAsk& ask, std::string_view transport,
                                            std::string_view challenge, std::string_view solution);
// The distributor's built-in bridges of the transports the helper runs, as
// the text of a built-in bridges file dated `today` (YYYY-MM-DD).
struct RefreshedBuiltinBridges {
  std::string text;
  std::size_t count = 0;                // of lines
  std::vector<std::string> transports;  // that have lines, in order
};
Result<RefreshedBuiltinBridges> askBuiltinBridges(const DistributorAsk& ask, std::string_view today);

}  // namespace velmora
