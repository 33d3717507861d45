#include "pipe_client.h"


namespace velmora::testing {

PipeClient::PipeClient(const Environment& environment) {
  HelperPipes helper = startHelper(environment);
  process_ = std::move(helper.process);
  input_ = std::move(helper.input);
  output_ = std::move(helper.output);
}

PipeClient::~PipeClient() {
  input_.close();
  if (reader_.joinable()) reader_.join();
}

void PipeClient::startReading() { reader_ = std::thread(&PipeClient::readFrames, this); }

void PipeClient::readFrames() {
  readEvents(output_, [&](std::string body) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(body));
    changed_.notify_all();
    return true;
  });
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
