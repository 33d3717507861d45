// The layouts of POSIX system errors: the call, what it acted on, and the
// system's reason.

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/posix/errno_text.h"

namespace velmora::platform {
namespace {

TEST(PosixErrnoText, EveryErrorNamesTheCallBeforeTheSystemsReason) {
  const std::string reason = errnoText(EIO);
  ASSERT_FALSE(reason.empty());
  struct Case {
    Error error;
    std::string expected;
  };
  const Case cases[] = {
      {syscallError("open", "/state/helper.log", EIO), "open /state/helper.log: " + reason},
      {syscallError("pipe2", "", EIO), "pipe2: " + reason},
      {callError("write /state/manifest.json", "fsync", EIO),
       "write /state/manifest.json: fsync: " + reason},
      {callError("listen tcp 127.0.0.1:0", "bind", EIO), "listen tcp 127.0.0.1:0: bind: " + reason},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.expected);
}

}  // namespace
}  // namespace velmora::platform
