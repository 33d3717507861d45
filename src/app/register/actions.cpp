#include "app/register/actions.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "app/register/manifest.h"
#include "base/path.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/registry.h"
#include "platform/system.h"

namespace velmora::registration {
namespace {

using platform::SystemKind;

struct Chosen {
  const Browser* browser;
  Place place;
  std::string skipped;  // why the browser takes no part, or ""
};

std::string keyText(const Place& place) {
  return std::string(platform::registryRootName(place.registryRoot)) + "\\" + place.registryKey;
}

class Reporter {
 public:
  explicit Reporter(Outcome& outcome) : outcome_(outcome) {}

  void say(std::string_view subject, const std::string& text) {
    outcome_.out += std::string(subject) + ": " + text + "\n";
  }
  void failed(std::string_view subject, const Error& error) {
    outcome_.err += std::string(subject) + ": failed: " + error.message() + "\n";
    outcome_.status = kExitBrowserFailed;
  }
  // Says `text` when `result` holds, else reports the failure.
  void report(std::string_view subject, const Result<void>& result, const std::string& text) {
    if (result) {
      say(subject, text);
    } else {
      failed(subject, result.error());
    }
  }

 private:
  Outcome& outcome_;
};

bool foundHere(const Browser& browser, const SystemFacts& facts) {
  const std::vector<std::string> folders = profileFolders(browser, facts);
  return std::any_of(folders.begin(), folders.end(), platform::pathExists);
}

// The browsers the command line asked for, each with its place. Browsers
// that were not named but cannot take part come with the reason instead.
Result<std::vector<Chosen>> choose(const Options& options, const SystemFacts& facts) {
  const bool named = !options.browsers.empty() && !options.allBrowsers;
  const bool detect =
      options.action == Action::install && options.browsers.empty() && !options.allBrowsers;
  std::vector<const Browser*> candidates = options.browsers;
  if (!named) {
    candidates.clear();
    for (const Browser& browser : allBrowsers()) candidates.push_back(&browser);
  }
  std::vector<Chosen> chosen;
  for (const Browser* browser : candidates) {
    if (detect && !foundHere(*browser, facts)) continue;
    if (options.action == Action::install && browser->family == Family::firefox &&
        options.firefoxId.empty()) {
      chosen.push_back({browser, {}, "no --firefox-id"});
      continue;
    }
    std::optional<Place> place = placeOf(*browser, options.scope, facts);
    if (!place) {
      const std::string why =
          "no machine-wide place is documented on " + std::string(systemName(facts.system));
      if (named) return fail(std::string(browser->name) + ": " + why);
      chosen.push_back({browser, {}, why});
      continue;
    }
    chosen.push_back({browser, std::move(*place), ""});
  }
  return chosen;
}

// Calls `act` for each browser that takes part; says why the others do not.
template <typename Act>
void forEachTakingPart(const std::vector<Chosen>& chosen, Reporter& reporter, Act act) {
  for (const Chosen& item : chosen) {
    if (item.skipped.empty()) {
      act(item);
    } else {
      reporter.say(item.browser->name, "skipped (" + item.skipped + ")");
    }
  }
}

Result<std::string> hostPath(const Options& options, const SystemFacts& facts,
                             const std::string& toolPath) {
  const PathStyle style = pathStyleOf(facts.system);
  std::string given = options.host;
  if (given.empty()) {
    const char* suffix = facts.system == SystemKind::windows ? ".exe" : "";
    given =
        join(style, {directoryPart(style, toolPath), std::string("velmora-tor-helper") + suffix});
  }
  auto absolute = platform::absolutePath(given);
  if (!absolute) return std::unexpected(absolute.error());
  if (!platform::pathExists(*absolute)) return fail("the host " + *absolute + " does not exist");
  return *absolute;
}

std::string allowedFor(const Browser& browser, const Options& options) {
  return browser.family == Family::chromium ? options.extensionId : options.firefoxId;
}

std::string manifestPathIn(const Place& place, const Browser& browser, const SystemFacts& facts) {
  return join(pathStyleOf(facts.system),
              {place.manifestFolder, manifestFileName(browser.family, facts.system)});
}

// Windows: the manifest lies beside the host.
std::string manifestBesideHost(const std::string& host, Family family) {
  return join(PathStyle::windows, {directoryPart(PathStyle::windows, host),
                                   manifestFileName(family, SystemKind::windows)});
}

void installInFolders(const std::vector<Chosen>& chosen, const Options& options,
                      const SystemFacts& facts, const std::string& host, Reporter& reporter) {
  forEachTakingPart(chosen, reporter, [&](const Chosen& item) {
    const std::string& folder = item.place.manifestFolder;
    const std::string path = manifestPathIn(item.place, *item.browser, facts);
    // A user's own folders stay private; other users' browsers read the machine's.
    Result<void> done = options.scope == Scope::user ? platform::makeDirectories(folder)
                                                     : platform::makeSharedDirectories(folder);
    if (done) {
      done = platform::replaceFile(
          path, manifestText(item.browser->family, host, allowedFor(*item.browser, options)));
    }
    reporter.report(item.browser->name, done, "registered " + path);
  });
}

void installInRegistry(const std::vector<Chosen>& chosen, const Options& options,
                       const std::string& host, Reporter& reporter) {
  // One manifest per family beside the host, written once for all its browsers.
  std::array<std::optional<Result<void>>, 2> written;
  forEachTakingPart(chosen, reporter, [&](const Chosen& item) {
    const Family family = item.browser->family;
    const std::string manifest = manifestBesideHost(host, family);
    std::optional<Result<void>>& file = written[family == Family::chromium ? 0 : 1];
    if (!file) {
      file = platform::replaceFile(manifest,
                                   manifestText(family, host, allowedFor(*item.browser, options)));
    }
    Result<void> done = *file;
    if (done)
      done =
          platform::setRegistryDefault(item.place.registryRoot, item.place.registryKey, manifest);
    reporter.report(item.browser->name, done,
                    "registered " + keyText(item.place) + " = " + manifest);
  });
}

void uninstallFromFolders(const std::vector<Chosen>& chosen, const SystemFacts& facts,
                          Reporter& reporter) {
  forEachTakingPart(chosen, reporter, [&](const Chosen& item) {
    const std::string path = manifestPathIn(item.place, *item.browser, facts);
    auto removed = platform::removeFile(path);
    if (!removed) {
      reporter.failed(item.browser->name, removed.error());
    } else {
      reporter.say(item.browser->name, *removed ? "removed " + path : "not registered");
    }
  });
}

bool isOwnManifestName(const std::string& path) {
  const std::string name = baseName(PathStyle::windows, path);
  return name == manifestFileName(Family::chromium, SystemKind::windows) ||
         name == manifestFileName(Family::firefox, SystemKind::windows);
}

// Whether any browser's key of this scope still names the manifest.
bool manifestStillNamed(const std::string& manifest, Scope scope, const SystemFacts& facts) {
  for (const Browser& browser : allBrowsers()) {
    const std::optional<Place> place = placeOf(browser, scope, facts);
    if (!place) continue;
    auto value = platform::registryDefault(place->registryRoot, place->registryKey);
    // A key that cannot be read may still name it: keep the file.
    if (!value || (*value && **value == manifest)) return true;
  }
  return false;
}

void uninstallFromRegistry(const std::vector<Chosen>& chosen, const Options& options,
                           const SystemFacts& facts, Reporter& reporter) {
  std::vector<std::string> released;  // manifests that deleted keys named
  forEachTakingPart(chosen, reporter, [&](const Chosen& item) {
    auto value = platform::registryDefault(item.place.registryRoot, item.place.registryKey);
    if (!value) return reporter.failed(item.browser->name, value.error());
    if (!*value) return reporter.say(item.browser->name, "not registered");
    auto deleted = platform::deleteRegistryKey(item.place.registryRoot, item.place.registryKey);
    if (!deleted) return reporter.failed(item.browser->name, deleted.error());
    reporter.say(item.browser->name, "removed " + keyText(item.place));
    if (std::find(released.begin(), released.end(), **value) == released.end()) {
      released.push_back(**value);
    }
  });
  // Only a file install wrote, once no browser is left that reads it.
  for (const std::string& manifest : released) {
    if (!isOwnManifestName(manifest) || manifestStillNamed(manifest, options.scope, facts))
      continue;
    auto removed = platform::removeFile(manifest);
    if (!removed) {
      reporter.failed("manifest", removed.error());
    } else if (*removed) {
      reporter.say("manifest", "removed " + manifest);
    }
  }
}

// "host <path> (present)" or "(missing)", from the manifest's own text.
// Browsers follow a manifest that is a link, and so does this.
Result<std::string> hostReport(const std::string& manifest) {
  auto text = platform::readSmallFile(manifest, kMaxManifestBytes, platform::FinalLink::follow);
  if (!text) return std::unexpected(text.error());
  auto host = manifestHostPath(*text);
  if (!host) return std::unexpected(Error::wrap("read " + manifest, host.error()));
  return "host " + *host + (platform::pathExists(*host) ? " (present)" : " (missing)");
}

void status(const std::vector<Chosen>& chosen, const SystemFacts& facts, Reporter& reporter) {
  const bool registry = facts.system == SystemKind::windows;
  forEachTakingPart(chosen, reporter, [&](const Chosen& item) {
    std::string where;
    std::string manifest;
    if (registry) {
      where = "key " + keyText(item.place);
      auto value = platform::registryDefault(item.place.registryRoot, item.place.registryKey);
      if (!value) return reporter.failed(item.browser->name, value.error());
      if (*value) manifest = **value;
    } else {
      where = manifestPathIn(item.place, *item.browser, facts);
      if (platform::pathExists(where)) manifest = where;
    }
    if (manifest.empty()) return reporter.say(item.browser->name, "not registered (" + where + ")");
    auto host = hostReport(manifest);
    if (!host) return reporter.failed(item.browser->name, host.error());
    reporter.say(item.browser->name, "registered, " + (registry ? where + ", " : std::string()) +
                                         "manifest " + manifest + ", " + *host);
  });
}

Outcome badInput(Outcome outcome, const Error& error) {
  outcome.err += "velmora-tor-register: " + error.message() + "\n";
  outcome.status = kExitBadInput;
  return outcome;
}

}  // namespace

Outcome runAction(const Options& options, const SystemFacts& facts, const std::string& toolPath) {
  Outcome outcome;
  if (options.action == Action::help) {
    outcome.out = usageText();
    return outcome;
  }
  if (facts.system != SystemKind::windows && options.scope == Scope::user &&
      !isAbsolute(PathStyle::posix, facts.home)) {
    return badInput(std::move(outcome), Error("the home directory is unknown (HOME is not set)"));
  }
  auto chosen = choose(options, facts);
  if (!chosen) return badInput(std::move(outcome), chosen.error());
  Result<std::string> host;
  if (options.action == Action::install) {
    host = hostPath(options, facts, toolPath);
    if (!host) return badInput(std::move(outcome), host.error());
  }
  Reporter reporter(outcome);
  const bool registry = facts.system == SystemKind::windows;
  switch (options.action) {
    case Action::install: {
      if (std::none_of(chosen->begin(), chosen->end(),
                       [](const Chosen& item) { return item.skipped.empty(); })) {
        outcome.err +=
            "velmora-tor-register: no supported browser has run for this user; "
            "name one with --browser, or use --browser all\n";
        outcome.status = kExitBrowserFailed;
      } else if (registry) {
        installInRegistry(*chosen, options, *host, reporter);
      } else {
        installInFolders(*chosen, options, facts, *host, reporter);
      }
      break;
    }
    case Action::uninstall:
      if (registry) {
        uninstallFromRegistry(*chosen, options, facts, reporter);
      } else {
        uninstallFromFolders(*chosen, facts, reporter);
      }
      break;
    case Action::status: status(*chosen, facts, reporter); break;
    case Action::help: break;
  }
  return outcome;
}

}  // namespace velmora::registration
