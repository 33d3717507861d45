#pragma once

// The extension's requests to the bridge distributor. Each is checked at
// once, then asked on the desk's own thread, so that the requests behind it
// (a status, a stop) are not held up by the distributor; its one reply, an
// event named after the request with "ok", comes within the bound.
//
//   circumventionSettings  [country, proxy]   the settings for the country
//   circumventionDefaults  [proxy]            the settings that work from most places
//   circumventionCountries [proxy]            the countries it has settings for
//   refreshBuiltinBridges  [proxy]            newer built-in bridges, kept in the state folder
//   requestBridges         [transport, proxy] a picture to solve for bridges of one's own
//   solveChallenge         challenge, solution [transport, proxy]  those bridges

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/thread_starter.h"
#include "base/worker_thread.h"
#include "channel/events.h"
#include "channel/request.h"
#include "tor/bridge_distributor.h"
#include "tor/state_slot.h"

namespace velmora {

struct DistributorDeskOptions {
  std::string bundleDir;
  std::chrono::milliseconds bound = kDistributorBound;
  ThreadStarter startThread = startDetachedThread;
  // How a request reaches the distributor; the bundle's route when not given.
  DistributorAsks asks = nullptr;
};

class DistributorDesk {
 public:
  // The requests it answers.
  static bool handles(const std::string& cmd);

  // The refreshed built-in bridges go to `slot`'s state folder, the
  // transport's state to its data folder; without a slot every request gets
  // the slot's error. Replies go to `sender`, which must outlive the desk.
  DistributorDesk(Result<SlotFiles> slot, EventSender& sender, DistributorDeskOptions options);
  DistributorDesk(const DistributorDesk&) = delete;
  DistributorDesk& operator=(const DistributorDesk&) = delete;

  // Checks the request and asks on the desk's thread; a request that does
  // not pass, or a thread that cannot start, is answered at once.
  void take(const Request& request);

 private:
  void answer(const std::string& cmd, const Request& request, const std::optional<Proxy>& proxy);

  const Result<SlotFiles> slot_;
  EventSender& sender_;
  DistributorDeskOptions options_;
  // Made at the first request; only take() touches it. Lives as long as the
  // desk: the transport it starts ends with the thread that spawned it.
  std::unique_ptr<WorkerThread> thread_;
};

}  // namespace velmora
