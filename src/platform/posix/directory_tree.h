#pragma once

// POSIX implementation only: directory trees with a chosen mode.
#ifdef _WIN32
#error "POSIX implementation"
#endif

#include <string>
#include <sys/types.h>

#include "base/error.h"

namespace velmora::platform {

// Creates the directory and its missing parents with `mode`; an existing
// directory is no error. With exactMode the umask cannot narrow the mode of
// what is created. "mkdir <path>: <reason>".
Result<void> makeDirectoryTree(const std::string& path, mode_t mode, bool exactMode);

}  // namespace velmora::platform
