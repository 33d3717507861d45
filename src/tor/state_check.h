#pragma once

// Tor reads `no-torrc` as its configuration, so the state folder must be the
// user's alone before Tor is launched, as OpenSSH and GnuPG treat theirs.

#include <string>

#include "base/error.h"
#include "platform/file_system.h"
#include "tor/state_slot.h"

namespace velmora {

// The state folder, `no-torrc` and the slot's data folder and cookie: each
// missing entry but the folder passes; each present one must be of its kind,
// not a link, owned by the user and writable by no one else. Errors:
// "unsafe state folder <S>: <what> <problem>", where <what> is "it" or the
// entry's name and <problem> one of "does not exist", "is a symbolic link",
// "is not a folder", "is not a regular file", "is owned by another user",
// "can be written by other users"; "cannot check state folder <S>: <reason>".
Result<void> checkStateFolder(const SlotFiles& files);

// The <problem> above for an entry of that kind; "" for privateToUser.
std::string problemOf(platform::Privacy privacy, platform::EntryKind kind);

}  // namespace velmora
