#include <gtest/gtest.h>

#include <utility>

#include "platform/file.h"

namespace velmora::platform {
namespace {

// Closed, moved from or never opened, a File acts the same on every system.
TEST(File, OneThatIsNotOpenReadsAsEndedAndRefusesWrites) {
  auto pipe = createPipe();
  ASSERT_TRUE(pipe.has_value());
  File closed = std::move(pipe->writeEnd);
  closed.close();
  File taken = std::move(pipe->readEnd);
  File& movedFrom = pipe->readEnd;
  File neverOpened;

  for (File* file : {&closed, &movedFrom, &neverOpened}) {
    EXPECT_FALSE(file->isOpen());
    char buffer[8];
    auto got = file->read(buffer);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, 0u);
    auto written = file->writeAll("x");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message(), "write " + file->name() + ": file already closed");
  }
  EXPECT_EQ(closed.name(), "|1");
  EXPECT_TRUE(taken.isOpen());
}

}  // namespace
}  // namespace velmora::platform
