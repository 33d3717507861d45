#pragma once

// The one record of the supervised Tor process, and every operation on Tor.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/thread_starter.h"
#include "channel/event.h"
#include "platform/platform.h"

namespace velmora {

struct LaunchState;

struct TorManagerOptions {
  // A launch that has not reported 100 % by then is given up.
  std::chrono::milliseconds bootstrapTimeout = std::chrono::minutes(3);
  // How long the version probe may run before it is terminated.
  std::chrono::milliseconds versionProbeLimit = std::chrono::seconds(10);
  // Where events go; any thread, no lock held.
  std::function<void(const Event&)> send;
  // Starts the background tasks of launches and version probes.
  ThreadStarter startThread = startDetachedThread;
};

class TorManager : public std::enable_shared_from_this<TorManager> {
 public:
  TorManager(std::string stateDir, TorManagerOptions options);

  // Launches Tor, or reports on the one already recorded.
  void Start();
  // Terminates the recorded Tor process, if any, without waiting for it.
  void Stop();
  // {"event":"status",...}: the record as it stands.
  Event Status();
  // Asks the ready Tor for new circuits over its control port.
  Result<void> NewIdentity();
  // The bundle's Tor version, "" when it cannot be had.
  std::string TorVersion();

 private:
  using Process = platform::Process;

  Result<void> launch();

  // The tasks of one launch (launch_tasks.cpp).
  void readOutput(std::shared_ptr<LaunchState> launch, platform::File output,
                  std::int64_t socksPort);
  void watchExit(std::shared_ptr<LaunchState> launch);
  static void waitForExit(std::shared_ptr<LaunchState> launch);
  // The tasks of a new launch, before it is recorded; none runs on when one
  // cannot be started.
  Result<void> startTasks(const std::shared_ptr<LaunchState>& launch, platform::File output,
                          std::int64_t socksPort);

  // Record changes made by a launch's tasks: only while `own` is recorded.
  bool recordPercent(const Process* own, std::int64_t percent);
  bool recordReady(const Process* own);
  bool forgetIfRecorded(const Process* own);
  // Stop(), limited to `own` when it is given.
  void stopRecorded(const Process* own);

  const std::string stateDir_;
  const TorManagerOptions options_;

  std::mutex mu_;
  std::shared_ptr<Process> cmd_;  // guarded by mu_
  std::int64_t socksPort_ = 0;    // guarded by mu_
  std::int64_t controlPort_ = 0;  // guarded by mu_
  std::int64_t percent_ = 0;      // guarded by mu_
  bool ready_ = false;            // guarded by mu_
};

std::shared_ptr<TorManager> newTorManager(std::string stateDir, TorManagerOptions options);

}  // namespace velmora
