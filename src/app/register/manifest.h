#pragma once

// The host manifest a browser reads to find and start the helper.

#include <cstddef>
#include <string>
#include <string_view>

#include "app/register/browsers.h"
#include "base/error.h"

namespace velmora::registration {

// The most a manifest this tool reads may hold; the ones it writes are a few
// hundred bytes.
inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;

// The manifest for a browser of the family: the host's name, a description,
// its absolute path, "stdio", and who may connect: for Chromium the origin
// "chrome-extension://<allowed>/", for Firefox the add-on ID <allowed>.
// Written with the project's JSON string encoder, two-space indented, with a
// final line feed.
std::string manifestText(Family family, std::string_view hostPath, std::string_view allowed);

// The "path" member of a manifest's top-level object. Errors: the JSON
// reader's syntax errors, or "no host path in the manifest".
Result<std::string> manifestHostPath(std::string_view text);

}  // namespace velmora::registration
