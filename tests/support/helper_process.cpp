#include "helper_process.h"

#include <gtest/gtest.h>


namespace velmora::testing {

HelperPipes startHelper(const Environment& environment, const std::string& workingDirectory,
                        const std::vector<std::string>& launcher) {
  auto stdinPipe = platform::createPipe();
  auto stdoutPipe = platform::createPipe();
  if (!stdinPipe || !stdoutPipe) throw std::runtime_error("pipe failed");
  platform::SpawnOptions options;
  options.program = VELMORA_HELPER_PATH;
  if (!launcher.empty()) {
    options.program = launcher.front();
    options.args.assign(launcher.begin() + 1, launcher.end());
    options.args.push_back(VELMORA_HELPER_PATH);
  }
  options.environment = environment;
  options.workingDirectory = workingDirectory;
  options.stdio = {.input = &stdinPipe->readEnd, .output = &stdoutPipe->writeEnd, .error = nullptr};
  auto started = platform::spawn(options);
  if (!started) throw std::runtime_error(started.error().message());
  return {std::move(*started), std::move(stdinPipe->writeEnd), std::move(stdoutPipe->readEnd)};
}

HelperProcess::HelperProcess(const Environment& environment, const std::string& workingDirectory,
                             const std::vector<std::string>& launcher) {
  HelperPipes helper = startHelper(environment, workingDirectory, launcher);
  process_ = std::move(helper.process);
  input_ = std::move(helper.input);
  reader_ = std::thread(&HelperProcess::readFrames, this, std::move(helper.output));
}

HelperProcess::~HelperProcess() {
  input_.close();
  if (reader_.joinable()) reader_.join();
}

void HelperProcess::readFrames(platform::File output) {
  readEvents(output, [&](std::string body) {
    std::lock_guard lock(mu_);
    if (stopReading_) return false;
    events_.push_back(std::move(body));
    changed_.notify_all();
    return true;
  });
  std::lock_guard lock(mu_);
  ended_ = true;
  changed_.notify_all();
}

void HelperProcess::request(std::string_view body) { writeRaw(frameOf(body)); }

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
