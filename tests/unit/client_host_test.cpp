// The client's host when its reader cannot start: the start fails with the
// starter's reason. The host is the spawn tests' child program, which exits
// at once when started without arguments.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/client/host.h"
#include "failing_starter.h"
#include "test_child.h"

namespace velmora::client {
namespace {

using testing::testChildPath;

TEST(ClientHost, AReaderThatCannotStartFailsTheStart) {
  auto failed = Host::start(testChildPath(), std::make_shared<Printer>(false, false),
                            testing::failingStarter(1));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "could not start a thread: none for this test");
  auto host = Host::start(testChildPath(), std::make_shared<Printer>(false, false));
  ASSERT_TRUE(host) << host.error().message();
  const Result<void> exit = host->finish(std::chrono::seconds(30));
  ASSERT_FALSE(exit);
  EXPECT_EQ(exit.error().message(), "exit status 2");
}

}  // namespace
}  // namespace velmora::client
