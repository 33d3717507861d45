#include "distributor/distributor_route.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace velmora::distributor {
namespace {

constexpr std::string_view kHttps = "https://";

std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t\r", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

bool isHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '.' && c != '-') return false;
  }
  return true;
}

Result<void> readAddress(const std::vector<std::string_view>& words, DistributorRoute& route) {
  if (words.size() != 2) return fail("give the distributor's address alone");
  std::string_view url = words[1];
  if (!url.starts_with(kHttps)) return fail("the distributor's address must start with https://");
  url.remove_prefix(kHttps.size());
  const std::size_t slash = url.find('/');
  const std::string_view host = url.substr(0, slash);
  if (!isHostName(host)) return fail("the distributor's address names no host");
  std::string path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  if (!path.ends_with('/')) path += '/';
  for (char c : path) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '?' || c == '#' || c == 0x7f) {
      return fail("the distributor's path may hold no spaces, queries or fragments");
    }
  }
  route.host = host;
  route.pathPrefix = std::move(path);
  return {};
}

Result<void> readTransport(const std::vector<std::string_view>& words, DistributorRoute& route) {
  if (words[0] != "meek_lite") return fail("the distributor is reached through meek_lite alone");
  if (words.size() < 2) return fail("meek_lite needs its arguments");
  route.transport = words[0];
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::size_t equals = words[i].find('=');
    if (equals == std::string_view::npos || equals == 0) {
      return fail("an argument must be key=value");
    }
    route.arguments.emplace_back(words[i].substr(0, equals), words[i].substr(equals + 1));
  }
  return {};
}

}  // namespace

Result<DistributorRoute> parseDistributorRoute(std::string_view text) {
  DistributorRoute route;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    const auto words = wordsOf(line);
    if (words.empty() || words[0].starts_with('#')) continue;
    const bool address = words[0] == "distributor";
    if (address ? !route.host.empty() : !route.transport.empty()) {
      return fail("line " + std::to_string(number) + ": given twice");
    }
    const Result<void> read = address ? readAddress(words, route) : readTransport(words, route);
    if (!read) return fail("line " + std::to_string(number) + ": " + read.error().message());
  }
  if (route.host.empty()) return fail("no distributor line");
  if (route.transport.empty()) return fail("no transport line");
  return route;
}

}  // namespace velmora::distributor
