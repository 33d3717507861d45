#include "tor/state_slot.h"

#include "base/path.h"
#include "platform/system.h"

namespace velmora {

SlotFiles slotFiles(const std::string& stateDir, int number) {
  const auto in = [&](const std::string& name) {
    return join(platform::kPathStyle, {stateDir, name});
  };
  const std::string suffix = number == 1 ? "" : "-" + std::to_string(number);
  return {.stateDir = stateDir,
          .noTorrc = in("no-torrc"),
          .log = in("helper" + suffix + ".log"),
          .dataDir = in("data" + suffix),
          .cookie = in("control_auth_cookie" + suffix),
          .lock = in("helper" + suffix + ".lock")};
}

Result<Slot> claimSlot(const std::string& stateDir) {
  for (int number = 1; number <= kSlotCount; ++number) {
    SlotFiles files = slotFiles(stateDir, number);
    auto lock = platform::lockFile(files.lock);
    // A lock file that cannot be opened at all says the same of every slot.
    if (!lock) return std::unexpected(std::move(lock.error()));
    if (*lock) return Slot{number, std::move(files), std::move(**lock)};
  }
  return fail("all " + std::to_string(kSlotCount) + " helper slots of the state folder " +
              stateDir + " are in use");
}

}  // namespace velmora
