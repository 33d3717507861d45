#pragma once

// Folders, paths and files replaced whole: what the helper needs for its
// state and what registering a host with the browsers needs. Text is UTF-8;
// errors carry the system's own reason.

#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora::platform {

// --- Folders and paths ---------------------------------------------------------

// Creates the directory and its missing parents, asking for permission bits
// 0700; on Windows the folders it creates admit only the user, SYSTEM and
// Administrators. An existing directory is no error. "mkdir <path>: <reason>".
Result<void> makeDirectories(const std::string& path);

// Creates the folder and its missing parents so that every user can read
// them (0755 on POSIX; Windows gives folders the access they inherit): for
// machine-wide places that other users' browsers read. makeDirectories keeps
// a user's own folders private instead. "mkdir <path>: <reason>".
Result<void> makeSharedDirectories(const std::string& path);

// True when the path names a file or folder that can be seen.
bool pathExists(const std::string& path);

// The path made absolute against the working directory and cleaned.
Result<std::string> absolutePath(const std::string& path);

// --- Who may change an entry ----------------------------------------------------

enum class EntryKind { folder, regularFile };

// What stands between an entry and being changeable by its owners alone,
// the first that applies in this order.
enum class Privacy {
  missing,           // nothing at the path
  foreignOwner,      // owned by someone else
  writableByOthers,  // others may change it
  symbolicLink,      // a link (a reparse point on Windows) that itself passes
  otherKind,         // not the kind asked for
  privateToUser,     // none of the above
};

// Who may own an entry and change it besides nobody. Windows: the user,
// SYSTEM, Administrators and TrustedInstaller for both, since the system's
// accounts can take any file anyway. POSIX: the effective user alone, or
// root too.
enum class Owners { user, userOrRoot };

// The entry itself, never what a link points at. A link is judged by its
// owner alone (on Windows by its DACL too) and is symbolicLink when that
// passes; where it leads is the caller's to judge, or to refuse. POSIX: no
// group or other write bit. Windows: a DACL that grants write access to
// nobody but the owners. "stat <path>: <reason>" (POSIX),
// "security of <path>: <reason>".
Result<Privacy> privacyOf(const std::string& path, EntryKind expected, Owners owners);

// What the link at `path` leads to, as an absolute path. POSIX: its own
// content, against its folder, one link at a time. Windows: the final path
// the system resolves it to, past every link on the way.
// "readlink <path>: <reason>" (POSIX), "link target of <path>: <reason>".
Result<std::string> linkTarget(const std::string& path);

// --- Files replaced whole ------------------------------------------------------

// Replaces the file's content whole: a temporary file in the same folder is
// written, flushed to disk and renamed over `path`, so a reader sees the old
// content or the new one, never a part. On failure the temporary file is gone
// and `path` is as it was. The file can be read by everyone and written by
// its owner (0644 on POSIX; Windows gives it the folder's inherited access).
// "write <path>: <reason>", "rename <temporary> <path>: <reason>".
Result<void> replaceFile(const std::string& path, std::string_view content);

// True when something was removed, false when nothing was there.
// "remove <path>: <reason>".
Result<bool> removeFile(const std::string& path);

}  // namespace velmora::platform
