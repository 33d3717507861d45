#include "tor/builtin_bridges.h"

#include "base/path.h"
#include "base/text.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "tor/bundle_check.h"

namespace velmora {
namespace {

// Today's file is a few kilobytes.
constexpr std::size_t kMaxFileBytes = 256 * 1024;

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && isSpace(line.front())) line.remove_prefix(1);
  while (!line.empty() && isSpace(line.back())) line.remove_suffix(1);
  return line;
}

}  // namespace

Result<std::vector<std::string>> builtinBridgeLines(std::string_view text,
                                                    std::string_view transport) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::string_view first = line.substr(0, line.find(' '));
    if (first == transport) lines.emplace_back(line);
  }
  if (lines.empty()) return fail("there are no built-in " + std::string(transport) + " bridges");
  return lines;
}

Result<NetworkRequest> withBuiltinBridges(const NetworkRequest& request, const std::string& bundle) {
  if (!request.builtinBridges) return request;
  if (!*request.builtinBridges) return std::unexpected(request.builtinBridges->error());
  if (request.bridges && (!*request.bridges || !(*request.bridges)->empty())) {
    return fail("give either bridges or builtinBridges");
  }
  const std::string path = join(platform::kPathStyle, {bundle, std::string(kBuiltinBridgesFile)});
  if (!platform::pathExists(path)) {
    return fail("The built-in bridges are not installed for Velmora (missing " + path + ").");
  }
  // Whoever can change the file chooses the user's first hop.
  if (auto safe = checkBundle(bundle, {path}); !safe) {
    return std::unexpected(safe.error());
  }
  auto text = platform::readSmallFile(path, kMaxFileBytes, platform::FinalLink::follow);
  if (!text) return std::unexpected(text.error());
  auto lines = builtinBridgeLines(*text, **request.builtinBridges);
  if (!lines) return std::unexpected(lines.error());
  NetworkRequest resolved = request;
  resolved.bridges = std::move(*lines);
  resolved.builtinBridges.reset();
  return resolved;
}

Result<NetworkSettings> checkStartSettings(const NetworkRequest& request, const std::string& bundle) {
  auto resolved = withBuiltinBridges(request, bundle);
  if (!resolved) return std::unexpected(resolved.error());
  return checkNetworkSettings(*resolved);
}

}  // namespace velmora
