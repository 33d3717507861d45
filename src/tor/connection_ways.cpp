/*
 * Puts the ways to connect in order and keeps the one that worked in a one-line file. rememberWay
 * writes the name, rememberedWay reads it back and drops what is not a known way, and waysToTry
 * moves it to the front.
 */
#include "tor/connection_ways.h"

#include <algorithm>

#include "base/path.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/system.h"

namespace velmora {

namespace {

bool isWay(std::string_view name) {
  return std::find(kConnectionWays.begin(), kConnectionWays.end(), name) != kConnectionWays.end();
}

}  // namespace

std::vector<std::string> waysToTry(const std::optional<std::string>& remembered) {
  std::vector<std::string> order;
  if (remembered && isWay(*remembered)) order.push_back(*remembered);
  for (std::string_view way : kConnectionWays) {
    // Skips the way already placed in front: a remembered "obfs4" gives obfs4, direct, snowflake,
    // meek_lite.
    if (std::find(order.begin(), order.end(), way) == order.end()) order.emplace_back(way);
  }
  return order;
}

std::string rememberedWayFile(const std::string& stateDir) {
  return join(platform::kPathStyle, {stateDir, "connection-way"});
}

std::optional<std::string> rememberedWay(const std::string& stateDir) {
  auto text = platform::readSmallFile(rememberedWayFile(stateDir), 64, platform::FinalLink::refuse);
  // A failed read counts as nothing remembered, so the caller can go on with the usual order.
  if (!text) return std::nullopt;
  std::string way = *text;
  while (!way.empty() && (way.back() == '\n' || way.back() == '\r')) way.pop_back();
  if (!isWay(way)) return std::nullopt;
  return way;
}

// The name is not checked here; one outside kConnectionWays is written but read back as nullopt.
Result<void> rememberWay(const std::string& stateDir, std::string_view way) {
  return platform::replaceFile(rememberedWayFile(stateDir), std::string(way) + "\n");
}

Result<bool> forgetWay(const std::string& stateDir) {
  return platform::removeFile(rememberedWayFile(stateDir));
}

}  // namespace velmora
