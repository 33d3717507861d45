// makeDirectories on a real file system: a path is made the way it reads,
// so a ".." walks back out of a folder that has just been made.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/this_process.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

struct TreeCase {
  std::string written;                // below the test's folder, '/' as separator
  std::vector<std::string> madeDirs;  // what exists afterwards
};

const TreeCase kTreeCases[] = {
    {"rel/../st", {"rel", "st"}},
    {"a/b/../../c/d", {"a/b", "c/d"}},
    {"x/./y//z/", {"x/y/z"}},
    {"p/q/..", {"p/q"}},
};

TEST(MakeDirectories, MakesEachComponentAsWritten) {
  const fs::path root =
      fs::temp_directory_path() / ("velmora-mkdir-" + std::to_string(currentProcessId()));
  for (const TreeCase& c : kTreeCases) {
    fs::remove_all(root);
    fs::create_directories(root);
    const std::string path = (root / "").generic_string() + c.written;
    const auto made = makeDirectories(path);
    EXPECT_TRUE(made) << c.written << ": " << made.error().message();
    for (const std::string& dir : c.madeDirs) {
      EXPECT_TRUE(fs::is_directory(root / dir)) << c.written << " leaves no " << dir;
    }
    EXPECT_TRUE(makeDirectories(path)) << c.written << " again";
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace velmora::platform
