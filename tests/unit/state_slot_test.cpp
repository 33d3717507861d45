// The slots of a state folder: their files, and the lock that gives each
// running helper its own.

#include "tor/state_slot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "native_path.h"
#include "platform/system.h"
#include "platform/this_process.h"

namespace velmora {
namespace {

using testing::native;

TEST(StateSlot, TheFirstSlotKeepsTheNamesOfOldAndLaterOnesNumberTheirOwn) {
  const SlotFiles first = slotFiles(native("/s"), 1);
  EXPECT_EQ(first.stateDir, native("/s"));
  EXPECT_EQ(first.noTorrc, native("/s/no-torrc"));
  EXPECT_EQ(first.log, native("/s/helper.log"));
  EXPECT_EQ(first.dataDir, native("/s/data"));
  EXPECT_EQ(first.cookie, native("/s/control_auth_cookie"));
  EXPECT_EQ(first.lock, native("/s/helper.lock"));
  const SlotFiles fifth = slotFiles(native("/s"), 5);
  EXPECT_EQ(fifth.noTorrc, native("/s/no-torrc"));
  EXPECT_EQ(fifth.log, native("/s/helper-5.log"));
  EXPECT_EQ(fifth.dataDir, native("/s/data-5"));
  EXPECT_EQ(fifth.cookie, native("/s/control_auth_cookie-5"));
  EXPECT_EQ(fifth.lock, native("/s/helper-5.lock"));
}

class StateSlotLock : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("velmora-slots-" + std::to_string(platform::currentProcessId()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir() const { return dir_.string(); }

  std::filesystem::path dir_;
};

// Each lock is its own open file, so the slots of one process exclude each
// other as those of two helpers do.
TEST_F(StateSlotLock, EachClaimTakesTheFirstFreeSlotUntilNoneIsLeft) {
  std::vector<std::optional<Slot>> held;
  for (int number = 1; number <= kSlotCount; ++number) {
    auto slot = claimSlot(dir());
    ASSERT_TRUE(slot) << slot.error().message();
    EXPECT_EQ(slot->number, number);
    EXPECT_EQ(slot->files.log, slotFiles(dir(), number).log);
    held.emplace_back(std::move(*slot));
  }
  auto none = claimSlot(dir());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "all 8 helper slots of the state folder " + dir() + " are in use");

  // A slot let go is the next one taken, so a helper finds its guards again.
  held[2].reset();
  auto again = claimSlot(dir());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->number, 3);
}

TEST_F(StateSlotLock, ALockFileThatCannotBeOpenedIsTheError) {
  std::filesystem::create_directory(dir_ / "helper.lock");
  auto slot = claimSlot(dir());
  ASSERT_FALSE(slot);
  EXPECT_TRUE(slot.error().message().starts_with("open " + (dir_ / "helper.lock").string() + ": "))
      << slot.error().message();
}

}  // namespace
}  // namespace velmora
