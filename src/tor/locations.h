#pragma once

// Where the helper's and Tor's files are.

#include <string>
#include <string_view>

namespace velmora {

// VELMORA_TOR_STATE as given; else, on Windows, LOCALAPPDATA/Velmora/TorHelper/state;
// else <home>/.local/state/velmora-tor, relative when there is no home directory.
std::string stateDirectory();

// VELMORA_TOR_BUNDLE made absolute; else "tor-bundle" beside the executable.
std::string bundleDir();

// The Tor executable inside the bundle: tor/tor.exe (tor/tor on POSIX).
std::string torBinaryIn(const std::string& bundle);

// The program of a pluggable transport in the bundle:
// pluggable_transports/<program>.exe (no suffix on POSIX).
std::string transportProgramIn(const std::string& bundle, std::string_view program);

// The path against the working directory, or unchanged when that fails: Tor
// runs in its own folder, so relative paths would point elsewhere for it.
std::string absoluteOrAsIs(const std::string& path);

}  // namespace velmora
