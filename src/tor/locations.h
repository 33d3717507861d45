#pragma once

// Where the helper's and Tor's files are, free loopback ports, and hidden
// child processes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/network.h"
#include "platform/process.h"

namespace velmora {

// VELMORA_TOR_STATE as given; else LOCALAPPDATA/Velmora/TorHelper/state; else
// <home>/.local/state/velmora-tor, relative when there is no home directory.
std::string stateDirectory();

// VELMORA_TOR_BUNDLE made absolute; else "tor-bundle" beside the executable.
std::string bundleDir();

// The Tor executable inside the bundle: tor/tor.exe (tor/tor on POSIX).
std::string torBinaryIn(const std::string& bundle);

// The program of a pluggable transport in the bundle:
// pluggable_transports/<program>.exe (no suffix on POSIX).
std::string transportProgramIn(const std::string& bundle, std::string_view program);

// A port on 127.0.0.1 that no other listener can take while `holder` is open.
struct FreePort {
  std::int64_t number = 0;
  std::optional<platform::LoopbackListener> holder;  // reset() lets the port go
};
Result<FreePort> freePort();

// No window and no console for the child.
void hideWindow(platform::SpawnOptions& options);

// The path against the working directory, or unchanged when that fails: Tor
// runs in its own folder, so relative paths would point elsewhere for it.
std::string absoluteOrAsIs(const std::string& path);

}  // namespace velmora
