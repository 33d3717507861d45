#pragma once

// The built velmora-tor-register started with arguments and environment
// variables of a test; its whole output and its exit status.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {

struct ToolRun {
  std::string out;
  std::string err;
  int status = -1;
};

// Variables set on top of this process's environment; an empty value counts
// as unset for the tool.
ToolRun runTool(const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& environment);

// A folder of its own under the temporary directory, removed at the end.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::u8string& name);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // The path below the root as UTF-8 text.
  std::string text(const std::filesystem::path& relative = {}) const;

 private:
  std::filesystem::path root_;
};

std::string textOf(const std::filesystem::path& path);
std::string readText(const std::filesystem::path& path);
void writeText(const std::filesystem::path& path, const std::string& content);

}  // namespace velmora::testing
