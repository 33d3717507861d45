#pragma once

// Path rules for both styles, so the Windows rules are exercised on Linux too.
// Production code passes platform::kPathStyle.

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/path_style.h"

namespace velmora {

// The shortest equivalent path: no doubled separators, no "." components,
// ".." resolved against the component before it; "." for an empty result.
// Windows style writes "\" and keeps the volume name ("C:", "\\host\share").
std::string clean(PathStyle style, std::string_view path);

// The non-empty components joined with the separator, cleaned; "" when all
// components are empty.
std::string join(PathStyle style, std::initializer_list<std::string_view> components);

// Everything before the last separator, cleaned, with the volume name kept.
std::string directoryPart(PathStyle style, std::string_view path);

// Everything after the last separator; the whole path when it has none.
std::string baseName(PathStyle style, std::string_view path);

bool isAbsolute(PathStyle style, std::string_view path);

}  // namespace velmora
