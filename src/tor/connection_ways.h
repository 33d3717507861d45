#pragma once

// The ways an automatic start tries to reach the Tor network, in order, and
// the one that worked last time, which the state folder keeps.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmora {

// "direct", then the built-in bridges of each transport: snowflake first,
// which gets through where every published obfs4 bridge is blocked (China,
// Iran, Russia, Turkmenistan) and has many short-lived proxies to block;
// obfs4, fast where it is not blocked; meek_lite last, slow but fronted by a
// large CDN.
inline constexpr std::string_view kDirect = "direct";
inline constexpr std::array<std::string_view, 4> kConnectionWays = {kDirect, "snowflake", "obfs4",
                                                                    "meek_lite"};

// Not a way of its own: the bridge distributor asked for the settings of the
// user's country, once direct and the built-in bridges are blocked.
inline constexpr std::string_view kDistributorWay = "distributor";

// The remembered way first, if it is one of the ways, then the others in
// their order, each once.
std::vector<std::string> waysToTry(const std::optional<std::string>& remembered);

// The file in the state folder that names the way that worked last.
std::string rememberedWayFile(const std::string& stateDir);
// The way it names; nullopt when there is no file or it names no way.
std::optional<std::string> rememberedWay(const std::string& stateDir);
Result<void> rememberWay(const std::string& stateDir, std::string_view way);
// True when a way was remembered.
Result<bool> forgetWay(const std::string& stateDir);

}  // namespace velmora
