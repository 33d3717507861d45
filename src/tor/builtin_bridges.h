#pragma once

// The bridges that come with the bundle, for users who have none of their
// own: data/builtin-bridges.txt, the lines the Tor Project ships in its own
// browser, one per line ("obfs4 ...", "snowflake ...", "meek_lite ..."),
// with "#" comments (the first names where and when they were taken).

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "channel/request.h"
#include "tor/network_settings.h"

namespace velmora {

// The file's path inside the bundle.
inline constexpr std::string_view kBuiltinBridgesFile = "data/builtin-bridges.txt";

// The lines of `text` for `transport` (a line's first word), in the file's
// order. Errors: "there are no built-in <transport> bridges".
Result<std::vector<std::string>> builtinBridgeLines(std::string_view text,
                                                    std::string_view transport);

// The request with the bundle's built-in bridges of the transport that
// "builtinBridges" names as its bridges; unchanged without that member. The
// lines are then checked like any bridges. Errors, as the extension is sent
// them: "builtinBridges must be a string", "give either bridges or
// builtinBridges", "The built-in bridges are not installed for Velmora
// (missing <path>).", checkBundle's, a failed read, and those above.
Result<NetworkRequest> withBuiltinBridges(const NetworkRequest& request, const std::string& bundle);

// withBuiltinBridges(), then checkNetworkSettings(): a start's settings, or
// the first problem with them.
Result<NetworkSettings> checkStartSettings(const NetworkRequest& request, const std::string& bundle);

}  // namespace velmora
