#pragma once

// Paths as the helper writes them on the system the tests run on.

#include <filesystem>
#include <string>

namespace velmora::testing {

// The path with the system's separators ('/' becomes '\' on Windows), as UTF-8.
inline std::string native(std::filesystem::path path) {
  const std::u8string text = path.make_preferred().u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace velmora::testing
