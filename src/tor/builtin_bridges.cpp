/*
 * Turns a request that names a built-in transport into one that carries concrete bridge lines.
 * checkStartSettings resolves the request first and hands the result to checkNetworkSettings.
 * Resolving reads the bundle's file once checkBundle has passed it, then lets the refreshed file
 * take its place if that one is recent enough and has lines of the transport. Both files go
 * through the same two parsers, takenOn for the date and builtinBridgeLines for the lines. Nothing
 * is cached between calls.
 */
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

constexpr std::string_view kTakenOn = "Taken on ";

// Checks the shape alone, not the ranges of month and day. The fixed width with the year first is
// what lets refreshedLines compare two dates as plain strings.
bool isIsoDate(std::string_view date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (!isDigit(date[i])) return false;
  }
  return true;
}

// The refreshed file's lines of `transport`, when it is dated no earlier
// than `bundleText`; nullopt to take the bundle's.
std::optional<std::vector<std::string>> refreshedLines(const std::string& path, std::string_view bundleText,
                                                       std::string_view transport) {
  if (path.empty() || !platform::pathExists(path)) return std::nullopt;
  // The state folder is the user's alone, checked before any Tor runs.
  auto text = platform::readSmallFile(path, kMaxFileBytes, platform::FinalLink::refuse);
  // A refreshed file that cannot be read is no error for the caller: the bundle's lines serve
  // instead.
  if (!text) return std::nullopt;
  const auto refreshed = takenOn(*text);
  const auto shipped = takenOn(bundleText);
  // Text order is date order here: "2025-02-01" sorts before "2025-10-01" at the first digit of
  // the month. Equal dates keep the refreshed file, and so does a bundle without a date, but a
  // refreshed file without one loses even then.
  if (!refreshed || (shipped && *refreshed < *shipped)) return std::nullopt;
  auto lines = builtinBridgeLines(*text, transport);
  if (!lines) return std::nullopt;
  return std::move(*lines);
}

}  // namespace

std::string refreshedBuiltinBridgesFile(const std::string& stateDir) {
  return join(platform::kPathStyle, {stateDir, "builtin-bridges.txt"});
}

std::optional<std::string> takenOn(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    // The last line may lack a newline. Then npos + 1 would wrap to 0, nothing would be removed
    // and the loop would not end, so the whole rest is dropped instead.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.starts_with('#')) continue;
    const auto at = line.find(kTakenOn);
    if (at == std::string_view::npos) continue;
    // Near the end of the line substr gives fewer than ten characters, which isIsoDate rejects;
    // the search then goes on with the next line.
    const std::string_view date = line.substr(at + kTakenOn.size(), 10);
    if (isIsoDate(date)) return std::string(date);
  }
  return std::nullopt;
}

Result<std::vector<std::string>> builtinBridgeLines(std::string_view text,
                                                    std::string_view transport) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    // A line without a space is a single word: find gives npos and substr takes it whole. The
    // match is exact, so "obfs4" does not pick up a line that starts with "obfs4x".
    const std::string_view first = line.substr(0, line.find(' '));
    if (first == transport) lines.emplace_back(line);
  }
  // A successful result therefore holds at least one line, which refreshedLines relies on to fall
  // back to the bundle.
  if (lines.empty()) return fail("there are no built-in " + std::string(transport) + " bridges");
  return lines;
}

Result<NetworkRequest> withBuiltinBridges(const NetworkRequest& request, const BuiltinBridgeFiles& files) {
  const std::string& bundle = files.bundle;
  // Two layers: the outer optional is empty when the member was not given, the inner result holds
  // an error when its value was unusable.
  if (!request.builtinBridges) return request;
  if (!*request.builtinBridges) return std::unexpected(request.builtinBridges->error());
  // An empty bridges list counts as not given. A list that failed to parse counts as given, so it
  // gets this error rather than its own.
  if (request.bridges && (!*request.bridges || !(*request.bridges)->empty())) {
    return fail("give either bridges or builtinBridges");
  }
  const std::string path = join(platform::kPathStyle, {bundle, std::string(kBuiltinBridgesFile)});
  // This has to be asked separately, because checkBundle lets a missing file pass.
  if (!platform::pathExists(path)) {
    return fail("The built-in bridges are not installed for Velmora (missing " + path + ").");
  }
  // Whoever can change the file chooses the user's first hop.
  if (auto safe = checkBundle(bundle, {path}); !safe) {
    return std::unexpected(safe.error());
  }
  auto text = platform::readSmallFile(path, kMaxFileBytes, platform::FinalLink::follow);
  if (!text) return std::unexpected(text.error());
  auto refreshed = refreshedLines(files.refreshed, *text, **request.builtinBridges);
  auto lines = refreshed ? Result<std::vector<std::string>>(std::move(*refreshed))
                         : builtinBridgeLines(*text, **request.builtinBridges);
  if (!lines) return std::unexpected(lines.error());
  NetworkRequest resolved = request;
  resolved.bridges = std::move(*lines);
  // Clearing the member leaves the copy with one source of bridges; resolving it a second time
  // would return it unchanged.
  resolved.builtinBridges.reset();
  return resolved;
}

Result<NetworkSettings> checkStartSettings(const NetworkRequest& request, const BuiltinBridgeFiles& files) {
  auto resolved = withBuiltinBridges(request, files);
  if (!resolved) return std::unexpected(resolved.error());
  return checkNetworkSettings(*resolved);
}

}  // namespace velmora
