#include "tool_run.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/run_to_end.h"

namespace velmora::testing {
namespace {

// The tool answers at once; this only keeps a test from hanging.
constexpr std::chrono::seconds kToolLimit{60};

int statusOf(const Result<void>& waited) {
  if (waited) return 0;
  const std::string& message = waited.error().message();
  const std::string prefix = "exit status ";
  if (!message.starts_with(prefix)) throw std::runtime_error("tool: " + message);
  return std::stoi(message.substr(prefix.size()));
}

}  // namespace

ToolRun runTool(const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& environment) {
  platform::RunCommand command;
  command.program = VELMORA_REGISTER_PATH;
  command.args = args;
  command.environment = environment;
  command.limit = kToolLimit;
  auto run = platform::runToEnd(command);
  if (!run) throw std::runtime_error(run.error().message());
  if (run->terminatedAtLimit) throw std::runtime_error("tool: still running after its limit");
  return ToolRun{run->output, run->errors, statusOf(run->exit)};
}

ScratchFolder::ScratchFolder(const std::u8string& name) {
  const std::string number = std::to_string(std::random_device()());
  root_ = std::filesystem::temp_directory_path() /
          std::filesystem::path(name + u8"-" + std::u8string(number.begin(), number.end()));
  std::filesystem::create_directories(root_);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string ScratchFolder::text(const std::filesystem::path& relative) const {
  return textOf(relative.empty() ? root_ : root_ / relative);
}

std::string textOf(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeText(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace velmora::testing
