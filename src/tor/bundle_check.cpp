/*
 * Finds out whether others than the user or the system could change the bundle or the given files
 * in it. checkBundle lists the entries with folders ahead of what they hold, and
 * problemFollowingLinks judges each, calling itself for the places a link leads to. Its result has
 * three forms: an error when the check itself failed, a text when a problem was found, and an
 * empty text when the entry passes. The first error or problem ends the check.
 */
#include "tor/bundle_check.h"

#include <algorithm>

#include "base/path.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "tor/state_check.h"

namespace velmora {
namespace {

using platform::EntryKind;
using platform::kPathStyle;
using platform::Privacy;

// As many as Linux follows in one path before it gives up.
constexpr int kMaxLinks = 40;

// What is wrong with the entry, its links followed; "" when nothing.
// `links` counts the links followed for one entry of the bundle.
Result<std::string> problemFollowingLinks(const std::string& path, EntryKind kind,
                                          bool mayBeMissing, int& links) {
  auto privacy = platform::privacyOf(path, kind, platform::Owners::userOrRoot);
  if (!privacy) return std::unexpected(std::move(privacy.error()));
  // Missing is accepted only for the entry itself. Both calls below pass false, so a link to
  // nothing is a problem.
  if (*privacy == Privacy::privateToUser || (*privacy == Privacy::missing && mayBeMissing)) {
    return "";
  }
  if (*privacy != Privacy::symbolicLink) return problemOf(*privacy, kind);
  // The count is shared by reference across the folder and target calls, so links that point at
  // each other end in this error instead of endless recursion. The 40th link is still followed,
  // the 41st is not.
  if (++links > kMaxLinks) {
    return fail(path + " leads through more than " + std::to_string(kMaxLinks) + " links");
  }
  auto target = platform::linkTarget(path);
  if (!target) return std::unexpected(std::move(target.error()));
  // Whoever may change the folder that holds the target may replace it.
  if (const std::string folder = directoryPart(kPathStyle, *target); folder != *target) {
    auto wrong = problemFollowingLinks(folder, EntryKind::folder, false, links);
    if (!wrong || !wrong->empty()) {
      return wrong ? "leads into " + folder + ", which " + *wrong : wrong;
    }
  }
  auto wrong = problemFollowingLinks(*target, kind, false, links);
  if (!wrong || wrong->empty()) return wrong;
  // Each link adds its own part in front, so the message reads from the bundle's entry towards the
  // place with the problem.
  return "leads to " + *target + ", which " + *wrong;
}

// The folders between the bundle and the file, outermost first.
std::vector<std::string> foldersOnTheWay(const std::string& bundle, const std::string& file) {
  std::vector<std::string> folders;
  // Climbs from the file and stops at the bundle, which is not included: for "/opt/b" and
  // "/opt/b/data/x" the result is "/opt/b/data" alone.
  for (std::string folder = directoryPart(kPathStyle, file);
       folder.size() > bundle.size() && folder.starts_with(bundle);
       folder = directoryPart(kPathStyle, folder)) {
    folders.push_back(folder);
  }
  std::reverse(folders.begin(), folders.end());
  return folders;
}

}  // namespace

Result<void> checkBundle(const std::string& bundle, const std::vector<std::string>& files) {
  struct Entry {
    std::string path;
    EntryKind kind;
  };
  std::vector<Entry> entries{{bundle, EntryKind::folder}};
  for (const std::string& file : files) {
    for (std::string& folder : foldersOnTheWay(bundle, file)) {
      // Files that share a folder would otherwise have it checked once for each of them.
      const bool seen = std::any_of(entries.begin(), entries.end(),
                                    [&](const Entry& entry) { return entry.path == folder; });
      if (!seen) entries.push_back({std::move(folder), EntryKind::folder});
    }
    entries.push_back({file, EntryKind::regularFile});
  }
  for (const Entry& entry : entries) {
    // Starts anew for each entry, so a bundle made of many links does not use up the limit.
    int links = 0;
    auto wrong = problemFollowingLinks(entry.path, entry.kind, true, links);
    if (!wrong) {
      return std::unexpected(
          Error::wrap("cannot check Tor bundle " + bundle, std::move(wrong.error())));
    }
    if (wrong->empty()) continue;
    // The extra 1 skips the separator: "/opt/b/data/x" is reported as "data/x". The min keeps
    // substr from throwing if the path is no longer than the bundle's.
    const std::string what =
        entry.path == bundle ? "it"
                             : entry.path.substr(std::min(entry.path.size(), bundle.size() + 1));
    return fail("unsafe Tor bundle " + bundle + ": " + what + " " + *wrong);
  }
  return {};
}

}  // namespace velmora
