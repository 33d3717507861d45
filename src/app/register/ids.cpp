#include "app/register/ids.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace velmora::registration {
namespace {

bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool isGuidInBraces(std::string_view id) {
  static constexpr std::array<std::size_t, 5> kGroups = {8, 4, 4, 4, 12};
  if (id.size() != 38 || id.front() != '{' || id.back() != '}') return false;
  std::string_view rest = id.substr(1, id.size() - 2);
  for (std::size_t group = 0; group < kGroups.size(); ++group) {
    const std::size_t length = kGroups[group];
    if (!std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(length),
                     isHexDigit)) {
      return false;
    }
    rest.remove_prefix(length);
    if (group + 1 < kGroups.size()) {
      if (rest.front() != '-') return false;
      rest.remove_prefix(1);
    }
  }
  return true;
}

bool isEmailLike(std::string_view id) {
  const std::size_t at = id.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == id.size()) return false;
  const std::string_view name = id.substr(0, at);
  const std::string_view domain = id.substr(at + 1);
  return std::all_of(name.begin(), name.end(), isNameCharacter) &&
         std::all_of(domain.begin(), domain.end(), isNameCharacter);
}

}  // namespace

bool isChromiumExtensionId(std::string_view id) {
  return id.size() == 32 &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

bool isFirefoxAddonId(std::string_view id) {
  return id.size() <= 80 && (isGuidInBraces(id) || isEmailLike(id));
}

}  // namespace velmora::registration
