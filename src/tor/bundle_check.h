#pragma once

// Tor and its transports run as the user: whoever can change their programs,
// their data or the folders that hold them runs code as the user. So the
// bundle must be changeable by its owner alone before anything in it runs.

#include <string>
#include <vector>

#include "base/error.h"

namespace velmora {

// The bundle folder, then each of `files` (paths inside it) after each folder
// on the way to it. Each must be of its kind, owned by the user or by the
// system (root; SYSTEM, Administrators, TrustedInstaller) and writable by
// nobody else; a missing one passes, since nothing runs from it and nobody
// else can put it there. A link passes when it does and what it leads to,
// and the folder that holds that, do too (the Debian package's bundle is
// links into /usr/bin and /usr/share/tor). Errors:
// "unsafe Tor bundle <B>: <what> <problem>", where <what> is "it" or the path
// inside the bundle and <problem> is one of checkStateFolder's or "leads to
// <T>, which <problem>", "leads into <folder of T>, which <problem>";
// "cannot check Tor bundle <B>: <reason>", "... <path> leads through more
// than 40 links" among the reasons.
Result<void> checkBundle(const std::string& bundle, const std::vector<std::string>& files);

}  // namespace velmora
