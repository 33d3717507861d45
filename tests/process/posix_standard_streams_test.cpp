// The helper started with one of its standard descriptors closed: the log
// must not take that descriptor, so replies never land in helper.log and
// reading never fails with "Bad file descriptor".

#include <gtest/gtest.h>

#include "fixture.h"
#include "log_lines.h"

namespace velmora::testing {
namespace {

struct ClosedStream {
  std::string name;
  std::string redirection;  // the shell's, closing one descriptor
  bool requestsArrive;
  bool repliesArrive;
};

class ClosedAtStart : public ::testing::TestWithParam<ClosedStream> {};

TEST_P(ClosedAtStart, TheLogKeepsToItsOwnFile) {
  const ClosedStream& c = GetParam();
  Fixture fixture("closedfd");
  HelperProcess helper(fixture.environment(), "",
                       {"/bin/sh", "-c", "exec \"$0\" " + c.redirection});
  const std::string banner =
      "velmora-tor-helper 1.0.0 started (pid " + std::to_string(helper.process().pid()) + ")";
  std::vector<std::string> expected = {banner};
  if (c.requestsArrive) {
    helper.request(R"({"cmd":"status"})");
    expected.push_back("request: status");
  }
  if (c.repliesArrive) {
    EXPECT_TRUE(helper.nextEventStartingWith(kUnreadyStatusStart));
  }
  helper.closeInput();
  EXPECT_TRUE(helper.outputEnded());
  EXPECT_TRUE(helper.wait());
  expected.push_back("extension disconnected; stopping tor");
  EXPECT_EQ(logMessages(fixture.log()), expected);
}

INSTANTIATE_TEST_SUITE_P(StandardStreams, ClosedAtStart,
                         ::testing::Values(ClosedStream{"stdin", "<&-", false, false},
                                           ClosedStream{"stdout", ">&-", true, false},
                                           ClosedStream{"stderr", "2>&-", true, true}),
                         [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace velmora::testing
