#include "pipe_client.h"

#include <stdexcept>

namespace velmora::testing {

PipeClient::PipeClient(const Environment& environment) {
  auto stdinPipe = platform::createPipe();
  auto stdoutPipe = platform::createPipe();
  if (!stdinPipe || !stdoutPipe) throw std::runtime_error("pipe failed");
  platform::SpawnOptions options;
  options.program = VELMORA_HELPER_PATH;
  options.environment = environment;
  options.stdio = {.input = &stdinPipe->readEnd, .output = &stdoutPipe->writeEnd, .error = nullptr};
  auto started = platform::spawn(options);
  if (!started) throw std::runtime_error(started.error().message());
  process_ = std::move(*started);
  input_ = std::move(stdinPipe->writeEnd);
  output_ = std::move(stdoutPipe->readEnd);
}

PipeClient::~PipeClient() {
  input_.close();
  if (reader_.joinable()) reader_.join();
}

void PipeClient::startReading() { reader_ = std::thread(&PipeClient::readFrames, this); }

void PipeClient::readFrames() {
  std::string pending;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    auto n = output_.read(buffer);
    if (!n || *n == 0) break;
    pending.append(buffer.data(), *n);
    std::size_t taken = 0;
    std::vector<std::string> bodies;
    while (pending.size() - taken >= 4) {
      std::uint32_t size = 0;
      for (int i = 3; i >= 0; --i) {
        size = (size << 8) | static_cast<unsigned char>(pending[taken + static_cast<std::size_t>(i)]);
      }
      if (pending.size() - taken < 4 + std::size_t{size}) break;
      bodies.push_back(pending.substr(taken + 4, size));
      taken += 4 + std::size_t{size};
    }
    pending.erase(0, taken);
    std::lock_guard lock(mu_);
    for (std::string& body : bodies) events_.push_back(std::move(body));
    changed_.notify_all();
  }
  std::lock_guard lock(mu_);
  ended_ = true;
  changed_.notify_all();
}

bool PipeClient::waitForEvents(std::size_t count, std::chrono::seconds bound) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, bound, [&] { return events_.size() >= count || ended_; }) &&
         events_.size() >= count;
}

std::vector<std::string> PipeClient::events() {
  std::lock_guard lock(mu_);
  return events_;
}

}  // namespace velmora::testing
