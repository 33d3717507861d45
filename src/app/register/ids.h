#pragma once

// The forms of the extension IDs a host manifest names.

#include <string_view>

namespace velmora::registration {

// A Chromium extension ID: exactly 32 letters a-p (the first 128 bits of the
// SHA-256 of the extension's public key, one letter per hex digit).
bool isChromiumExtensionId(std::string_view id);

// A Firefox add-on ID: "{" GUID "}" with hex digits in the groups 8-4-4-4-12,
// or an e-mail-like "name@domain" of letters, digits, '.', '_' and '-';
// at most 80 characters.
bool isFirefoxAddonId(std::string_view id);

}  // namespace velmora::registration
