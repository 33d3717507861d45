#include "tool_run.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/child_process.h"
#include "platform/file.h"
#include "read_all.h"

namespace velmora::testing {
namespace {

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
  auto out = platform::createPipe();
  auto err = platform::createPipe();
  if (!out || !err) throw std::runtime_error("pipe failed");
  platform::SpawnOptions options;
  options.program = VELMORA_REGISTER_PATH;
  options.args = args;
  options.environment = environment;
  options.stdio = {.input = nullptr, .output = &out->writeEnd, .error = &err->writeEnd};
  auto started = platform::spawn(options);
  if (!started) throw std::runtime_error(started.error().message());
  out->writeEnd.close();
  err->writeEnd.close();
  // The tool writes a few lines: neither pipe fills while the other is read.
  ToolRun run;
  run.out = readAll(out->readEnd);
  run.err = readAll(err->readEnd);
  run.status = statusOf((*started)->wait());
  return run;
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
