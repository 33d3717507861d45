#include "helper_process.h"

#include <gtest/gtest.h>

#include "base/buffered_reader.h"
#include "channel/frame.h"
#include "os_probe.h"

namespace velmora::testing {

HelperProcess::HelperProcess(const Environment& environment, const std::string& workingDirectory,
                             const std::vector<std::string>& launcher, Reading reading,
                             const std::string& errorFile) {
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
  platform::File error;
  if (!errorFile.empty()) {
    auto created = platform::createTruncated(errorFile);
    if (!created) throw std::runtime_error(created.error().message());
    error = std::move(*created);
  }
  options.stdio = {.input = &stdinPipe->readEnd,
                   .output = &stdoutPipe->writeEnd,
                   .error = error.isOpen() ? &error : nullptr};
  auto started = platform::spawn(options);
  if (!started && wineLostAProcessStart(started.error().message()))
    started = platform::spawn(options);
  if (!started) throw std::runtime_error(started.error().message());
  process_ = std::move(*started);
  input_ = std::move(stdinPipe->writeEnd);
  output_ = std::move(stdoutPipe->readEnd);
  if (reading == Reading::atOnce) startReading();
}

HelperProcess::~HelperProcess() {
  input_.close();
  if (reader_.joinable()) reader_.join();
}

void HelperProcess::startReading() { reader_ = std::thread(&HelperProcess::readFrames, this); }

void HelperProcess::readFrames() {
  BufferedReader input(output_, 65536);
  for (auto body = readFrame(input, UINT32_MAX); body; body = readFrame(input, UINT32_MAX)) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(*body));
    changed_.notify_all();
  }
  std::lock_guard lock(mu_);
  ended_ = true;
  changed_.notify_all();
}

std::optional<std::string> HelperProcess::readEventHere() {
  EXPECT_FALSE(reader_.joinable()) << "the output is being read";
  // A one-byte buffer: exact reads pass it by, so nothing is read ahead.
  BufferedReader input(output_, 1);
  auto body = readFrame(input, UINT32_MAX);
  if (!body) return std::nullopt;
  return std::move(*body);
}

void HelperProcess::request(std::string_view body) { writeRaw(frameOf(body)); }

void HelperProcess::writeRaw(std::string_view bytes) {
  auto written = input_.writeAll(bytes);
  ASSERT_TRUE(written) << written.error().message();
}

void HelperProcess::closeInput() { input_.close(); }

void HelperProcess::closeOutput() {
  ASSERT_FALSE(reader_.joinable()) << "the output is being read";
  output_.close();
}

std::optional<std::string> HelperProcess::nextEvent(std::chrono::seconds bound) {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, bound, [&] { return taken_ < events_.size() || ended_; });
  if (taken_ == events_.size()) return std::nullopt;
  return events_[taken_++];
}

std::optional<std::string> HelperProcess::nextEventStartingWith(std::string_view prefix,
                                                                std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto event = nextEvent(left);
    if (!event) return std::nullopt;
    if (event->starts_with(prefix)) return event;
  }
}

bool HelperProcess::outputEnded(std::chrono::seconds bound) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, bound, [&] { return taken_ == events_.size() && ended_; });
}

bool HelperProcess::waitForEvents(std::size_t count, std::chrono::seconds bound) {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, bound, [&] { return events_.size() >= count || ended_; });
  return events_.size() >= count;
}

std::vector<std::string> HelperProcess::events() {
  std::lock_guard lock(mu_);
  return events_;
}

Result<void> HelperProcess::wait() { return process_->wait(); }

bool startAndAskForNewIdentity(HelperProcess& helper) {
  helper.request(R"({"cmd":"start"})");
  if (!helper.nextEventStartingWith(R"({"event":"ready")")) return false;
  helper.request(R"({"cmd":"newIdentity"})");
  return true;
}

void expectReply(HelperProcess& helper, const std::string& request, const std::string& reply) {
  helper.request(request);
  const auto event = helper.nextEvent();
  ASSERT_TRUE(event) << "no reply to " << request;
  if (reply.ends_with("}")) {
    EXPECT_EQ(*event, reply) << request;
  } else {
    EXPECT_TRUE(event->starts_with(reply)) << request << " got " << *event;
  }
}

void expectReplies(HelperProcess& helper, const std::vector<Exchange>& exchanges) {
  for (const Exchange& e : exchanges) expectReply(helper, e.request, e.reply);
}

}  // namespace velmora::testing
