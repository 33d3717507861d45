#pragma once

// The browsers the helper registers with, and where each looks for native-
// messaging hosts on each system. The places are data chosen by a system
// value, so the macOS and Windows rules are checked on any system.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_style.h"
#include "platform/registry.h"
#include "platform/system.h"

namespace velmora::registration {

inline constexpr std::string_view kHostName = "org.velmora.tor_helper";

// Which manifest a browser reads: Chromium's ("allowed_origins") or Firefox's
// ("allowed_extensions").
enum class Family { chromium, firefox };

struct Browser {
  std::string_view name;   // as given to --browser
  std::string_view title;  // for people
  Family family;
};

// Chrome, Chromium, Edge, Brave, Vivaldi, Firefox, in that order.
std::span<const Browser> allBrowsers();
const Browser* findBrowser(std::string_view name);

// What the places depend on; an empty text means unset.
struct SystemFacts {
  platform::SystemKind system = platform::SystemKind::gnuLinux;
  std::string home;              // HOME; USERPROFILE on Windows
  std::string xdgConfigHome;     // XDG_CONFIG_HOME (Linux)
  std::string chromeConfigHome;  // CHROME_CONFIG_HOME (Linux, Chromium family)
  std::string localAppData;      // LOCALAPPDATA (Windows)
  std::string appData;           // APPDATA (Windows)
};

// Per user, or for every user of the machine (--system).
enum class Scope { user, machine };

struct Place {
  // Linux and macOS: the folder the browser searches, which gets
  // <kHostName>.json. Empty on Windows, where the manifest lies beside the host.
  std::string manifestFolder;
  // Windows: the key whose default value names the manifest; empty elsewhere.
  std::string registryKey;
  platform::RegistryRoot registryRoot = platform::RegistryRoot::currentUser;
};

// nullopt when the browser has no documented place of that scope there
// (Brave and Vivaldi document no machine-wide folder on Linux and macOS).
std::optional<Place> placeOf(const Browser& browser, Scope scope, const SystemFacts& facts);

// Folders that exist once the browser has run for this user: its profile
// folder (Firefox: either of its two).
std::vector<std::string> profileFolders(const Browser& browser, const SystemFacts& facts);

// The manifest's file name: <kHostName>.json; on Windows, where both families
// share the host's folder, Firefox's is <kHostName>.firefox.json.
std::string manifestFileName(Family family, platform::SystemKind system);

std::string_view systemName(platform::SystemKind system);

PathStyle pathStyleOf(platform::SystemKind system);

}  // namespace velmora::registration
