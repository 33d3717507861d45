#pragma once

// What supervising Tor takes from the system, behind one interface: the
// manager's logic is tested against a scripted launcher, and the system's
// launcher by the process tests.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "base/thread_starter.h"
#include "tor/event_subscription.h"
#include "tor/network_settings.h"
#include "tor/state_slot.h"

namespace velmora {

// One started Tor process.
class TorProcess {
 public:
  virtual ~TorProcess() = default;
  virtual std::int64_t pid() const = 0;
  // The next bytes of Tor's standard output and error, on one stream; 0 at
  // its end. Called from one thread.
  virtual Result<std::size_t> readOutput(std::span<char> buffer) = 0;
  // Lets the output go once it is no longer read.
  virtual void closeOutput() = 0;
  // Blocks until Tor has ended; the exit as platform::Process::wait gives it.
  // Called once.
  virtual Result<void> wait() = 0;
  // Asks Tor over its control port, authenticating with the cookie file, to
  // shut down cleanly, which lets it save its state (its entry guards).
  // Returns once Tor has been asked, or failed to be asked, within `limit`;
  // it does not wait for the exit.
  virtual Result<void> askToShutDown(const std::string& cookiePath,
                                     std::chrono::milliseconds limit) = 0;
  // Holds a connection to Tor's control port for its events, authenticated
  // with the cookie file, set up within `limit`; it ends when Tor ends.
  virtual Result<std::unique_ptr<EventSubscription>> subscribeToEvents(
      const std::string& cookiePath, std::chrono::milliseconds limit) = 0;
  // Forced termination without waiting; never reaches another process.
  virtual Result<void> terminate() = 0;
};

struct StartedTor {
  std::unique_ptr<TorProcess> process;
  std::int64_t socksPort = 0;
  std::int64_t controlPort = 0;
};

class TorLauncher {
 public:
  virtual ~TorLauncher() = default;
  // Chooses two different free ports on 127.0.0.1 and starts `program`
  // hidden in its own folder with Tor's arguments for them, for the slot's
  // files and for `network`, whose secrets reach Tor on its standard input.
  // The paths are absolute; the caller has checked them and made the data
  // folder. Errors: the failing step's own text.
  virtual Result<StartedTor> start(const std::string& program, const SlotFiles& files,
                                   const std::string& bundleDir,
                                   const NetworkSettings& network) = 0;
  // The version `program --version` prints; "" when there is none within `limit`.
  virtual std::string version(const std::string& program, std::chrono::milliseconds limit) = 0;
};

// The launcher of real processes; its version probe starts its threads with `startThread`.
std::shared_ptr<TorLauncher> systemLauncher(ThreadStarter startThread);

}  // namespace velmora
