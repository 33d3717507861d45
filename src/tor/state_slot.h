#pragma once

// The helper's slots in the state folder. Each helper that runs at the same
// time holds one slot, and with it its own log, Tor data folder and cookie;
// `no-torrc` is the folder's one shared file. Slot 1 has the names a state
// folder has always had, so its guards and log carry over; slots are reused,
// so a browser that comes back usually finds its own again.

#include <string>

#include "base/error.h"
#include "platform/file.h"

namespace velmora {

// At most this many helpers share one state folder at once.
inline constexpr int kSlotCount = 8;

// Where one slot's files are. The lock file is held while its helper runs.
struct SlotFiles {
  std::string stateDir;
  std::string noTorrc;  // written by the user, never by the helper
  std::string log;
  std::string dataDir;
  std::string cookie;  // Tor writes it; the control port is opened with it
  std::string lock;
};

// Slot 1: helper.log, data, control_auth_cookie, helper.lock. Slot n > 1:
// helper-n.log, data-n, control_auth_cookie-n, helper-n.lock.
SlotFiles slotFiles(const std::string& stateDir, int number);

struct Slot {
  int number = 0;
  SlotFiles files;
  platform::File lock;  // keep open for the helper's life
};

// The first slot no other running helper holds. Errors: "all 8 helper slots
// of the state folder <S> are in use", or the lock file's own error.
Result<Slot> claimSlot(const std::string& stateDir);

}  // namespace velmora
