#pragma once

// The bridges that come with the bundle, for users who have none of their
// own: data/builtin-bridges.txt, the lines the Tor Project ships in its own
// browser, one per line ("obfs4 ...", "snowflake ...", "meek_lite ..."),
// with "#" comments (the first names where and when they were taken:
// "Taken on YYYY-MM-DD"). The bridge distributor's newer lines, once asked
// for, are kept in the state folder in the same form and used instead.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "channel/request.h"
#include "tor/network_settings.h"

namespace velmora {

// The file's path inside the bundle.
inline constexpr std::string_view kBuiltinBridgesFile = "data/builtin-bridges.txt";

// The refreshed file in the state folder.
std::string refreshedBuiltinBridgesFile(const std::string& stateDir);

// Where the built-in bridges come from: the bundle, and the refreshed file
// ("" when the helper has no state folder).
struct BuiltinBridgeFiles {
  std::string bundle;
  std::string refreshed;
};

// The date of "Taken on YYYY-MM-DD" in the file's comments; nullopt without one.
std::optional<std::string> takenOn(std::string_view text);

// The lines of `text` for `transport` (a line's first word), in the file's
// order. Errors: "there are no built-in <transport> bridges".
Result<std::vector<std::string>> builtinBridgeLines(std::string_view text,
                                                    std::string_view transport);

// The request with the built-in bridges of the transport that
// "builtinBridges" names as its bridges; unchanged without that member. They
// are the refreshed file's when it is dated no earlier than the bundle's and
// has lines of that transport, else the bundle's. The lines are then checked
// like any bridges. Errors, as the extension is sent them: "builtinBridges
// must be a string", "give either bridges or builtinBridges", "The built-in
// bridges are not installed for Velmora (missing <path>).", checkBundle's, a
// failed read, and those above.
Result<NetworkRequest> withBuiltinBridges(const NetworkRequest& request, const BuiltinBridgeFiles& files);

// withBuiltinBridges(), then checkNetworkSettings(): a start's settings, or
// the first problem with them.
Result<NetworkSettings> checkStartSettings(const NetworkRequest& request, const BuiltinBridgeFiles& files);

}  // namespace velmora
