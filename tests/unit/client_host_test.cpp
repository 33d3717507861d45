// The client's host when its threads cannot start: the start fails with the
// starter's reason. The host is the platform tests' child program, which
// exits at once when started without arguments.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/client/host.h"
#include "base/path.h"
#include "failing_starter.h"
#include "platform/child_process.h"
#include "platform/this_process.h"
#include "platform/system.h"

namespace velmora::client {
namespace {

using platform::kPathStyle;

std::string childProgram() {
  auto self = platform::executablePath();
  EXPECT_TRUE(self.has_value());
  const std::string name =
      platform::kSystemKind == platform::SystemKind::windows ? "windows_child.exe" : "posix_child";
  return join(kPathStyle, {directoryPart(kPathStyle, self.value_or("")), name});
}

TEST(ClientHost, ThreadsThatCannotStartFailTheStart) {
  for (const int failing : {1, 2}) {
    SCOPED_TRACE("thread " + std::to_string(failing));
    auto host = Host::start(childProgram(), std::make_shared<Printer>(false, false),
                            testing::failingStarter(failing));
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error().message(), "could not start a thread: none for this test");
  }
  auto host = Host::start(childProgram(), std::make_shared<Printer>(false, false));
  ASSERT_TRUE(host) << host.error().message();
  const Result<void> exit = host->finish(std::chrono::seconds(30));
  ASSERT_FALSE(exit);
  EXPECT_EQ(exit.error().message(), "exit status 2");
}

}  // namespace
}  // namespace velmora::client
