// Windows implementation: merging environment overrides into a block.

#ifndef _WIN32
#error "Windows implementation: POSIX systems build src/platform/posix/."
#endif

#include "platform/windows/environment_block.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/windows/win32.h"

namespace velmora::platform::windows {

namespace {

// The name ends at the first '=' after the first character: the entries that
// keep each drive's working directory are named like "=C:".
std::wstring_view nameOf(std::wstring_view entry) {
  const std::size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

int compareNames(std::wstring_view a, std::wstring_view b) {
  // Variable names are short; the casts cannot overflow.
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE);
}

}  // namespace

std::wstring buildEnvironmentBlock(const wchar_t* current,
                                   std::span<const EnvironmentOverride> overrides) {
  std::vector<std::wstring> entries;
  for (const wchar_t* entry = current; entry != nullptr && *entry != L'\0';
       entry += std::wstring_view(entry).size() + 1) {
    entries.emplace_back(entry);
  }
  for (const auto& [name, value] : overrides) {
    std::wstring entry = name + L"=" + value;
    const auto same = std::find_if(entries.begin(), entries.end(), [&](const std::wstring& e) {
      return compareNames(nameOf(e), name) == CSTR_EQUAL;
    });
    if (same != entries.end()) {
      *same = std::move(entry);
    } else {
      entries.push_back(std::move(entry));
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const std::wstring& a, const std::wstring& b) {
                     return compareNames(nameOf(a), nameOf(b)) == CSTR_LESS_THAN;
                   });

  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  // An empty block still needs its two terminating NULs.
  block += L'\0';
  if (entries.empty()) {
    block += L'\0';
  }
  return block;
}

}  // namespace velmora::platform::windows
