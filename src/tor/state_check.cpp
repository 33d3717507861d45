#include "tor/state_check.h"

#include "base/path.h"
#include "platform/system.h"

namespace velmora {

using platform::EntryKind;
using platform::Privacy;

std::string problemOf(Privacy privacy, EntryKind kind) {
  switch (privacy) {
    case Privacy::missing: return "does not exist";
    case Privacy::symbolicLink: return "is a symbolic link";
    case Privacy::otherKind:
      return kind == EntryKind::folder ? "is not a folder" : "is not a regular file";
    case Privacy::foreignOwner: return "is owned by another user";
    case Privacy::writableByOthers: return "can be written by other users";
    case Privacy::privateToUser: return "";
  }
  return "";
}

Result<void> checkStateFolder(const SlotFiles& files) {
  struct Entry {
    const std::string& path;
    EntryKind kind;
  };
  const Entry entries[] = {{files.stateDir, EntryKind::folder},
                           {files.noTorrc, EntryKind::regularFile},
                           {files.dataDir, EntryKind::folder},
                           {files.cookie, EntryKind::regularFile}};
  for (const Entry& entry : entries) {
    const bool isFolder = &entry.path == &files.stateDir;
    auto privacy = platform::privacyOf(entry.path, entry.kind, platform::Owners::user);
    if (!privacy) {
      return std::unexpected(
          Error::wrap("cannot check state folder " + files.stateDir, std::move(privacy.error())));
    }
    if (*privacy == Privacy::privateToUser || (*privacy == Privacy::missing && !isFolder)) {
      continue;
    }
    const std::string what = isFolder ? "it" : baseName(platform::kPathStyle, entry.path);
    return fail("unsafe state folder " + files.stateDir + ": " + what + " " +
                problemOf(*privacy, entry.kind));
  }
  return {};
}

}  // namespace velmora
