// A prepared process leaves no core file and cannot be read by the user's
// other programs: its secrets stay in it.

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/this_process.h"

namespace velmora {
namespace {

// In a child, which this test may change for good: what it found, a bit each.
enum Found { dumpable = 1, coreLimitAboveZero = 2 };

TEST(NoDumps, APreparedProcessIsNotDumpableAndHasNoRoomForACore) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::prepareProcess();
    rlimit core{};
    const bool noCore =
        ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
    ::_exit((::prctl(PR_GET_DUMPABLE) != 0 ? dumpable : 0) | (noCore ? 0 : coreLimitAboveZero));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status) & dumpable, 0) << "still dumpable";
  EXPECT_EQ(WEXITSTATUS(status) & coreLimitAboveZero, 0) << "a core file may be written";
}

}  // namespace
}  // namespace velmora
