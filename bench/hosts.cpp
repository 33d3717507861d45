#include "hosts.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace velmora::bench {

std::string frame(std::string_view body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string out = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                     static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
  return out + std::string(body);
}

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
  auto need = [&](std::size_t n) {
    while (end_ - begin_ < n) {
      if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
      }
      if (buffer_.size() < n) buffer_.resize(n);
      auto got = output_.read(std::span<char>(buffer_).subspan(end_));
      if (!got || *got == 0) return false;
      end_ += *got;
    }
    return true;
  };
  if (!need(4)) return std::nullopt;
  std::uint32_t size = 0;
  for (int i = 3; i >= 0; --i)
    size = (size << 8) | static_cast<unsigned char>(buffer_[begin_ + static_cast<std::size_t>(i)]);
  if (!need(4 + std::size_t{size})) return std::nullopt;
  std::string body(buffer_.data() + begin_ + 4, size);
  begin_ += 4 + std::size_t{size};
  return body;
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
