#include "app/register/arguments.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "app/register/ids.h"

namespace velmora::registration {
namespace {

std::string quoted(std::string_view text) {
  // Appended piece by piece: "\"" + std::string(...) makes GCC 12 -O3 warn falsely (-Wrestrict).
  std::string out(1, '"');
  out.append(text);
  out.push_back('"');
  return out;
}

std::optional<Action> actionNamed(std::string_view name) {
  if (name == "install") return Action::install;
  if (name == "uninstall") return Action::uninstall;
  if (name == "status") return Action::status;
  if (name == "help" || name == "--help" || name == "-h") return Action::help;
  return std::nullopt;
}

std::string browserNames() {
  std::string names;
  for (const Browser& browser : allBrowsers()) names += std::string(browser.name) + ", ";
  return names + "or all";
}

Result<void> addBrowser(Options& options, const std::string& name) {
  if (name == "all") {
    options.allBrowsers = true;
    return {};
  }
  const Browser* browser = findBrowser(name);
  if (browser == nullptr)
    return fail("unknown browser " + quoted(name) + " (" + browserNames() + ")");
  if (std::find(options.browsers.begin(), options.browsers.end(), browser) ==
      options.browsers.end()) {
    options.browsers.push_back(browser);
  }
  return {};
}

// Checks what only the whole command line shows.
Result<void> checkTogether(const Options& options, bool sawInstallOption) {
  if (options.action != Action::install) {
    if (sawInstallOption)
      return fail("--extension-id, --firefox-id and --host are only for install");
    return {};
  }
  if (options.extensionId.empty()) return fail("install needs --extension-id");
  const bool firefoxNamed = std::find(options.browsers.begin(), options.browsers.end(),
                                      findBrowser("firefox")) != options.browsers.end();
  if (firefoxNamed && options.firefoxId.empty()) return fail("firefox needs --firefox-id");
  return {};
}

}  // namespace

Result<Options> parseArguments(std::span<const std::string> args) {
  Options options;
  if (args.empty()) return fail("no action given (install, uninstall or status)");
  const std::optional<Action> action = actionNamed(args.front());
  if (!action)
    return fail("unknown action " + quoted(args.front()) + " (install, uninstall or status)");
  options.action = *action;
  if (options.action == Action::help) return options;

  bool sawInstallOption = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (const std::size_t equals = name.find('=');
        name.starts_with("--") && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    if (name == "--system" && !value) {
      options.scope = Scope::machine;
      continue;
    }
    if (name == "--help" || name == "-h") {
      options.action = Action::help;
      return options;
    }
    if (name != "--extension-id" && name != "--firefox-id" && name != "--browser" &&
        name != "--host") {
      return fail("unknown option " + quoted(args[i]));
    }
    if (!value) {
      if (i + 1 == args.size()) return fail(name + " needs a value");
      value = args[++i];
    }
    if (name == "--browser") {
      if (auto added = addBrowser(options, *value); !added) return std::unexpected(added.error());
      continue;
    }
    sawInstallOption = true;
    if (name == "--extension-id") {
      if (!isChromiumExtensionId(*value)) {
        return fail("--extension-id " + quoted(*value) +
                    " is not a Chromium extension ID (32 letters a-p)");
      }
      options.extensionId = *value;
    } else if (name == "--firefox-id") {
      if (!isFirefoxAddonId(*value)) {
        return fail("--firefox-id " + quoted(*value) +
                    " is not a Firefox add-on ID (name@example.org or {GUID})");
      }
      options.firefoxId = *value;
    } else {
      if (value->empty()) return fail("--host needs a value");
      options.host = *value;
    }
  }
  if (auto together = checkTogether(options, sawInstallOption); !together) {
    return std::unexpected(together.error());
  }
  return options;
}

std::string usageText() {
  return "usage:\n"
         "  velmora-tor-register install --extension-id ID [--firefox-id ID]\n"
         "                               [--browser NAME]... [--host PATH] [--system]\n"
         "  velmora-tor-register uninstall [--browser NAME]... [--system]\n"
         "  velmora-tor-register status [--browser NAME]... [--system]\n"
         "\n"
         "Registers the native-messaging host org.velmora.tor_helper with browsers.\n"
         "NAME: " +
         browserNames() +
         ". Without --browser, install registers with\n"
         "every browser that has run for this user; uninstall and status cover all.\n"
         "Firefox is registered only with --firefox-id. --host defaults to\n"
         "velmora-tor-helper beside this program. --system registers for every user\n"
         "of the machine (needs administrator rights).\n"
         "Exit status: 0 done, 1 a browser failed, 2 bad input.\n";
}

}  // namespace velmora::registration
