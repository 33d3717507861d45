#include "helper_process.h"

#include <gtest/gtest.h>

namespace velmora::testing {

std::string frame(std::string_view body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string out = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                     static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
  out += body;
  return out;
}

HelperProcess::HelperProcess(const Environment& environment, const std::string& workingDirectory) {
  auto stdinPipe = platform::createPipe();
  auto stdoutPipe = platform::createPipe();
  if (!stdinPipe || !stdoutPipe) throw std::runtime_error("pipe failed");
  platform::SpawnOptions options;
  options.program = VELMORA_HELPER_PATH;
  options.environment = environment;
  options.workingDirectory = workingDirectory;
  options.stdio = {.input = &stdinPipe->readEnd, .output = &stdoutPipe->writeEnd, .error = nullptr};
  auto started = platform::spawn(options);
  if (!started) throw std::runtime_error(started.error().message());
  process_ = std::move(*started);
  input_ = std::move(stdinPipe->writeEnd);
  stdinPipe->readEnd.close();
  stdoutPipe->writeEnd.close();
  reader_ = std::thread(&HelperProcess::readFrames, this, std::move(stdoutPipe->readEnd));
}

HelperProcess::~HelperProcess() {
  input_.close();
  if (reader_.joinable()) reader_.join();
}

void HelperProcess::readFrames(platform::File output) {
  std::string pending;
  char buffer[65536];
  for (;;) {
    auto n = output.read(buffer);
    if (!n || *n == 0) break;
    pending.append(buffer, *n);
    std::lock_guard lock(mu_);
    if (stopReading_) break;
    while (pending.size() >= 4) {
      std::uint32_t size = 0;
      for (int i = 3; i >= 0; --i) {
        size = (size << 8) | static_cast<unsigned char>(pending[static_cast<std::size_t>(i)]);
      }
      if (pending.size() < 4 + std::size_t{size}) break;
      events_.push_back(pending.substr(4, size));
      pending.erase(0, 4 + std::size_t{size});
    }
    changed_.notify_all();
  }
  std::lock_guard lock(mu_);
  ended_ = true;
  changed_.notify_all();
}

void HelperProcess::request(std::string_view body) { writeRaw(frame(body)); }

void HelperProcess::writeRaw(std::string_view bytes) {
  auto written = input_.writeAll(bytes);
  ASSERT_TRUE(written) << written.error().message();
}

void HelperProcess::closeInput() { input_.close(); }

void HelperProcess::closeOutput() {
  {
    std::lock_guard lock(mu_);
    stopReading_ = true;
  }
  // The reader stops at its next read; the pipe closes when its File dies.
}

std::optional<std::string> HelperProcess::nextEvent(std::chrono::seconds bound) {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, bound, [&] { return !events_.empty() || ended_; });
  if (events_.empty()) return std::nullopt;
  std::string event = std::move(events_.front());
  events_.pop_front();
  return event;
}

std::optional<std::string> HelperProcess::nextEventStartingWith(std::string_view prefix,
                                                                std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto event = nextEvent(left);
    if (!event) return std::nullopt;
    if (event->starts_with(prefix)) return event;
  }
}

bool HelperProcess::outputEnded(std::chrono::seconds bound) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, bound, [&] { return events_.empty() && ended_; });
}

Result<void> HelperProcess::wait() { return process_->wait(); }

}  // namespace velmora::testing
