#pragma once

// Each browser's registry key (under HKCU or HKLM) for the helper's
// native-messaging host, as the browsers document them.

#include <string>

namespace velmora::testing {

struct BrowserKey {
  std::string browser;
  std::string key;
};

inline const BrowserKey kBrowserKeys[] = {
    {"chrome", "Software\\Google\\Chrome\\NativeMessagingHosts\\org.velmora.tor_helper"},
    {"chromium", "Software\\Chromium\\NativeMessagingHosts\\org.velmora.tor_helper"},
    {"edge", "Software\\Microsoft\\Edge\\NativeMessagingHosts\\org.velmora.tor_helper"},
    {"brave",
     "Software\\BraveSoftware\\Brave-Browser\\NativeMessagingHosts\\org.velmora.tor_helper"},
    {"vivaldi", "Software\\Vivaldi\\NativeMessagingHosts\\org.velmora.tor_helper"},
    {"firefox", "Software\\Mozilla\\NativeMessagingHosts\\org.velmora.tor_helper"},
};

}  // namespace velmora::testing
