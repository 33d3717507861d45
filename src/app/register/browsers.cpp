#include "app/register/browsers.h"

#include <algorithm>
#include <array>

#include "base/path.h"

namespace velmora::registration {
namespace {

using platform::SystemKind;

constexpr std::array<Browser, 6> kBrowsers = {{
    {"chrome", "Google Chrome", Family::chromium},
    {"chromium", "Chromium", Family::chromium},
    {"edge", "Microsoft Edge", Family::chromium},
    {"brave", "Brave", Family::chromium},
    {"vivaldi", "Vivaldi", Family::chromium},
    {"firefox", "Firefox", Family::firefox},
}};

// The folder a relative part is taken from.
enum class Base {
  none,            // no such folder
  home,            // the home directory
  chromiumConfig,  // Linux: CHROME_CONFIG_HOME, else XDG_CONFIG_HOME, else ~/.config
  xdgConfig,       // Linux: XDG_CONFIG_HOME, else ~/.config
  appSupport,      // macOS: ~/Library/Application Support
  localAppData,    // Windows: %LOCALAPPDATA%
  roamingAppData,  // Windows: %APPDATA%
  root,            // the relative part is an absolute path
};

struct Folder {
  Base base = Base::none;
  std::string_view relative;
};

// One browser on one system. Relative parts are written with '/'.
struct Placement {
  std::string_view browser;
  SystemKind system;
  Folder userManifests;          // Linux, macOS
  Folder machineManifests;       // Linux, macOS
  std::string_view registryKey;  // Windows: under HKCU, or HKLM for the machine
  std::array<Folder, 2> profiles;
};

constexpr SystemKind kLinux = SystemKind::gnuLinux;
constexpr SystemKind kMac = SystemKind::macos;
constexpr SystemKind kWindows = SystemKind::windows;

constexpr Placement kPlacements[] = {
    {"chrome",
     kLinux,
     {Base::chromiumConfig, "google-chrome/NativeMessagingHosts"},
     {Base::root, "/etc/opt/chrome/native-messaging-hosts"},
     "",
     {{{Base::chromiumConfig, "google-chrome"}}}},
    {"chromium",
     kLinux,
     {Base::chromiumConfig, "chromium/NativeMessagingHosts"},
     {Base::root, "/etc/chromium/native-messaging-hosts"},
     "",
     {{{Base::chromiumConfig, "chromium"}}}},
    {"edge",
     kLinux,
     {Base::chromiumConfig, "microsoft-edge/NativeMessagingHosts"},
     {Base::root, "/etc/opt/edge/native-messaging-hosts"},
     "",
     {{{Base::chromiumConfig, "microsoft-edge"}}}},
    {"brave",
     kLinux,
     {Base::chromiumConfig, "BraveSoftware/Brave-Browser/NativeMessagingHosts"},
     {},
     "",
     {{{Base::chromiumConfig, "BraveSoftware/Brave-Browser"}}}},
    {"vivaldi",
     kLinux,
     {Base::chromiumConfig, "vivaldi/NativeMessagingHosts"},
     {},
     "",
     {{{Base::chromiumConfig, "vivaldi"}}}},
    // Firefox keeps reading ~/.mozilla/native-messaging-hosts even where its
    // profiles moved to $XDG_CONFIG_HOME/mozilla (Firefox 147 and later).
    {"firefox",
     kLinux,
     {Base::home, ".mozilla/native-messaging-hosts"},
     {Base::root, "/usr/lib/mozilla/native-messaging-hosts"},
     "",
     {{{Base::home, ".mozilla"}, {Base::xdgConfig, "mozilla"}}}},

    {"chrome",
     kMac,
     {Base::appSupport, "Google/Chrome/NativeMessagingHosts"},
     {Base::root, "/Library/Google/Chrome/NativeMessagingHosts"},
     "",
     {{{Base::appSupport, "Google/Chrome"}}}},
    {"chromium",
     kMac,
     {Base::appSupport, "Chromium/NativeMessagingHosts"},
     {Base::root, "/Library/Application Support/Chromium/NativeMessagingHosts"},
     "",
     {{{Base::appSupport, "Chromium"}}}},
    {"edge",
     kMac,
     {Base::appSupport, "Microsoft Edge/NativeMessagingHosts"},
     {Base::root, "/Library/Microsoft/Edge/NativeMessagingHosts"},
     "",
     {{{Base::appSupport, "Microsoft Edge"}}}},
    {"brave",
     kMac,
     {Base::appSupport, "BraveSoftware/Brave-Browser/NativeMessagingHosts"},
     {},
     "",
     {{{Base::appSupport, "BraveSoftware/Brave-Browser"}}}},
    {"vivaldi",
     kMac,
     {Base::appSupport, "Vivaldi/NativeMessagingHosts"},
     {},
     "",
     {{{Base::appSupport, "Vivaldi"}}}},
    {"firefox",
     kMac,
     {Base::appSupport, "Mozilla/NativeMessagingHosts"},
     {Base::root, "/Library/Application Support/Mozilla/NativeMessagingHosts"},
     "",
     {{{Base::appSupport, "Firefox"}}}},

    {"chrome",
     kWindows,
     {},
     {},
     "Software\\Google\\Chrome\\NativeMessagingHosts",
     {{{Base::localAppData, "Google/Chrome/User Data"}}}},
    {"chromium",
     kWindows,
     {},
     {},
     "Software\\Chromium\\NativeMessagingHosts",
     {{{Base::localAppData, "Chromium/User Data"}}}},
    {"edge",
     kWindows,
     {},
     {},
     "Software\\Microsoft\\Edge\\NativeMessagingHosts",
     {{{Base::localAppData, "Microsoft/Edge/User Data"}}}},
    {"brave",
     kWindows,
     {},
     {},
     "Software\\BraveSoftware\\Brave-Browser\\NativeMessagingHosts",
     {{{Base::localAppData, "BraveSoftware/Brave-Browser/User Data"}}}},
    {"vivaldi",
     kWindows,
     {},
     {},
     "Software\\Vivaldi\\NativeMessagingHosts",
     {{{Base::localAppData, "Vivaldi/User Data"}}}},
    {"firefox",
     kWindows,
     {},
     {},
     "Software\\Mozilla\\NativeMessagingHosts",
     {{{Base::roamingAppData, "Mozilla/Firefox"}}}},
};

// An environment value that names a folder, or "" when it is unset or, as
// the XDG rules say of relative paths, to be ignored.
std::string absoluteOrNothing(const std::string& value, PathStyle style) {
  return isAbsolute(style, value) ? value : std::string();
}

std::string baseFolder(Base base, const SystemFacts& facts) {
  const PathStyle style = pathStyleOf(facts.system);
  const auto orElse = [](std::string value, std::string fallback) {
    return value.empty() ? fallback : value;
  };
  const std::string xdgConfig =
      orElse(absoluteOrNothing(facts.xdgConfigHome, style), join(style, {facts.home, ".config"}));
  switch (base) {
    case Base::home: return facts.home;
    case Base::chromiumConfig:
      return orElse(absoluteOrNothing(facts.chromeConfigHome, style), xdgConfig);
    case Base::xdgConfig: return xdgConfig;
    case Base::appSupport: return join(style, {facts.home, "Library", "Application Support"});
    case Base::localAppData:
      return orElse(facts.localAppData, join(style, {facts.home, "AppData", "Local"}));
    case Base::roamingAppData:
      return orElse(facts.appData, join(style, {facts.home, "AppData", "Roaming"}));
    case Base::root:
    case Base::none: break;
  }
  return "";
}

std::string resolve(const Folder& folder, const SystemFacts& facts) {
  return join(pathStyleOf(facts.system), {baseFolder(folder.base, facts), folder.relative});
}

const Placement* placementOf(const Browser& browser, SystemKind system) {
  for (const Placement& placement : kPlacements) {
    if (placement.browser == browser.name && placement.system == system) return &placement;
  }
  return nullptr;
}

}  // namespace

std::span<const Browser> allBrowsers() { return kBrowsers; }

const Browser* findBrowser(std::string_view name) {
  const auto found = std::find_if(kBrowsers.begin(), kBrowsers.end(),
                                  [&](const Browser& browser) { return browser.name == name; });
  return found == kBrowsers.end() ? nullptr : &*found;
}

std::optional<Place> placeOf(const Browser& browser, Scope scope, const SystemFacts& facts) {
  const Placement* placement = placementOf(browser, facts.system);
  if (placement == nullptr) return std::nullopt;
  Place place;
  if (facts.system == kWindows) {
    place.registryKey = std::string(placement->registryKey) + "\\" + std::string(kHostName);
    place.registryRoot = scope == Scope::user ? platform::RegistryRoot::currentUser
                                              : platform::RegistryRoot::localMachine;
    return place;
  }
  const Folder& folder =
      scope == Scope::user ? placement->userManifests : placement->machineManifests;
  if (folder.base == Base::none) return std::nullopt;
  place.manifestFolder = resolve(folder, facts);
  return place;
}

std::vector<std::string> profileFolders(const Browser& browser, const SystemFacts& facts) {
  std::vector<std::string> folders;
  if (const Placement* placement = placementOf(browser, facts.system)) {
    for (const Folder& folder : placement->profiles) {
      if (folder.base != Base::none) folders.push_back(resolve(folder, facts));
    }
  }
  return folders;
}

std::string manifestFileName(Family family, SystemKind system) {
  const bool separate = system == kWindows && family == Family::firefox;
  return std::string(kHostName) + (separate ? ".firefox.json" : ".json");
}

PathStyle pathStyleOf(SystemKind system) {
  return system == kWindows ? PathStyle::windows : PathStyle::posix;
}

std::string_view systemName(SystemKind system) {
  switch (system) {
    case SystemKind::gnuLinux: return "linux";
    case SystemKind::macos: return "macos";
    case SystemKind::windows: return "windows";
  }
  return "";
}

}  // namespace velmora::registration
