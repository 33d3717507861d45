#include "hosts.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "channel/frame.h"

namespace velmora::bench {

Hosts makeHosts(const std::string& scratchDir) {
  const std::filesystem::path scratch(scratchDir);
  std::filesystem::create_directories(scratch / "bundle" / "tor");
  std::filesystem::copy_file(VELMORA_CLOCK_TOR_PATH, scratch / "bundle" / "tor" / "tor",
                             std::filesystem::copy_options::overwrite_existing);
  return {
      {"floor (C)", VELMORA_FLOOR_PATH, {}, {}},
      {"helper",
       VELMORA_HELPER_PATH,
       {},
       {{"VELMORA_TOR_STATE", (scratch / "state").string()},
        {"VELMORA_TOR_BUNDLE", (scratch / "bundle").string()}}},
      {"Python", VELMORA_PYTHON, {VELMORA_PYTHON_HOST}, {}},
  };
}

RunningHost::RunningHost(const Host& host) {
  auto in = platform::createPipe();
  auto out = platform::createPipe();
  if (!in || !out) throw std::runtime_error("pipe failed");
  platform::SpawnOptions options;
  options.program = host.program;
  options.args = host.args;
  options.environment = host.environment;
  options.stdio = {.input = &in->readEnd, .output = &out->writeEnd, .error = nullptr};
  auto started = platform::spawn(options);
  if (!started) throw std::runtime_error(started.error().message());
  process_ = std::move(*started);
  input_ = std::move(in->writeEnd);
  output_ = std::move(out->readEnd);
}

std::optional<std::string> RunningHost::nextFrame() {
  auto body = readFrame(reader_, UINT32_MAX);
  if (!body) return std::nullopt;
  return std::move(*body);
}

void RunningHost::finish() {
  input_.close();
  (void)process_->wait();
}

std::int64_t statusKib(std::int64_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

}  // namespace velmora::bench
