#pragma once

// What registering a native-messaging host needs from the system, beside the
// interface in platform.h: which system this is, files replaced whole, and the
// Windows registry. posix/registration.cpp and windows/registration.cpp
// implement it. Text is UTF-8; errors carry the system's own reason.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmora::platform {

// Not `linux`: GNU modes of the compiler define that name as a macro.
enum class SystemKind { gnuLinux, macos, windows };

extern const SystemKind kSystemKind;

// Replaces the file's content whole: a temporary file in the same folder is
// written, flushed to disk and renamed over `path`, so a reader sees the old
// content or the new one, never a part. On failure the temporary file is gone
// and `path` is as it was. The file can be read by everyone and written by
// its owner (0644 on POSIX; Windows gives it the folder's inherited access).
// "write <path>: <reason>", "rename <temporary> <path>: <reason>".
Result<void> replaceFile(const std::string& path, std::string_view content);

// Creates the folder and its missing parents so that every user can read
// them (0755 on POSIX; Windows gives folders the access they inherit): for
// machine-wide places that other users' browsers read. platform.h's
// makeDirectories keeps a user's own folders private instead.
// "mkdir <path>: <reason>".
Result<void> makeSharedDirectories(const std::string& path);

// True when something was removed, false when nothing was there.
// "remove <path>: <reason>".
Result<bool> removeFile(const std::string& path);

// True when the path names a file or folder that can be seen.
bool pathExists(const std::string& path);

enum class RegistryRoot { currentUser, localMachine };

inline std::string_view registryRootName(RegistryRoot root) {
  return root == RegistryRoot::currentUser ? "HKCU" : "HKLM";
}

// Creates the key and its missing parents and sets its default value to a
// string (REG_SZ). "registry <root>\<key>: <reason>".
Result<void> setRegistryDefault(RegistryRoot root, const std::string& key,
                                const std::string& value);

// The key's default string value; nullopt when the key or the value is missing.
Result<std::optional<std::string>> registryDefault(RegistryRoot root, const std::string& key);

// Deletes the key, which must have no subkeys. True when it was deleted,
// false when it did not exist.
Result<bool> deleteRegistryKey(RegistryRoot root, const std::string& key);

// The arguments after the program's name, as UTF-8. Windows: read from the
// UTF-16 command line, whatever the code page; POSIX: argv as given.
std::vector<std::string> programArguments(int argc, char** argv);

// Console output shows UTF-8 text as written (Windows: the console's output
// code page); no effect where terminals take UTF-8 anyway.
void useUtf8Console();

}  // namespace velmora::platform
