#include "host_figures.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "channel/frame.h"

namespace velmora::bench {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kStatus = frameOf(R"({"cmd":"status"})");

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string statusBurst(int requests) {
  std::string burst;
  burst.reserve(kStatus.size() * static_cast<std::size_t>(requests));
  for (int i = 0; i < requests; ++i) burst += kStatus;
  return burst;
}

// Whether the frame's body is that event. Its members come in name order, so
// "event" need not come first ("connected" comes before it in a status).
bool isEvent(std::string_view body, std::string_view name) {
  return body.find(R"("event":")" + std::string(name) + '"') != std::string_view::npos;
}

void expectEvent(RunningHost& host, std::string_view name) {
  for (;;) {
    auto body = host.nextFrame();
    if (!body) throw std::runtime_error("the host ended before " + std::string(name));
    if (isEvent(*body, name)) return;
  }
}

// Reads one launch to its ready event; returns the latency in microseconds.
double launchToReady(RunningHost& helper) {
  (void)helper.input().writeAll(frameOf(R"({"cmd":"start"})"));
  std::int64_t written = -1;
  for (;;) {
    auto body = helper.nextFrame();
    if (!body) throw std::runtime_error("the helper ended during a launch");
    if (isEvent(*body, "ready")) {
      const auto read =
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
              .count();
      if (written < 0) throw std::runtime_error("ready before the 100 % line");
      return static_cast<double>(read - written) / 1000.0;
    }
    const std::string marker = R"("summary":"Done )";
    if (const auto at = body->find(marker); at != std::string::npos)
      written = std::stoll(body->substr(at + marker.size()));
    if (isEvent(*body, "error")) throw std::runtime_error(*body);
  }
}

void stop(RunningHost& helper) {
  (void)helper.input().writeAll(frameOf(R"({"cmd":"stop"})"));
  expectEvent(helper, "stopped");
}

}  // namespace

StartFigures measureStart(const Host& host, int runs) {
  std::vector<double> toReply;
  std::vector<double> toExit;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    RunningHost running(host);
    (void)running.input().writeAll(kStatus);
    expectEvent(running, "status");
    toReply.push_back(millisecondsSince(start));
    running.finish();
    toExit.push_back(millisecondsSince(start));
  }
  return {spread(toReply), spread(toExit)};
}

Spread measureThroughput(const Host& host, int requests, int runs) {
  const std::string burst = statusBurst(requests);
  std::vector<double> rates;
  for (int i = 0; i < runs; ++i) {
    RunningHost running(host);
    (void)running.input().writeAll(kStatus);  // started and serving
    expectEvent(running, "status");
    const auto start = Clock::now();
    std::thread writer([&] { (void)running.input().writeAll(burst); });
    for (int n = 0; n < requests; ++n) expectEvent(running, "status");
    rates.push_back(requests / (millisecondsSince(start) / 1000.0));
    writer.join();
    running.finish();
  }
  return spread(rates);
}

Spread measureReadyLatency(const Host& helper, int launches) {
  RunningHost running(helper);
  std::vector<double> latencies;
  for (int i = 0; i < launches; ++i) {
    latencies.push_back(launchToReady(running));
    stop(running);
  }
  running.finish();
  return spread(latencies);
}

MemoryFigures measureMemory(const Host& host, int requests, int launches) {
  RunningHost running(host);
  (void)running.input().writeAll(kStatus);
  expectEvent(running, "status");
  MemoryFigures figures{statusKib(running.pid(), "VmHWM"), 0};
  std::thread writer([&, burst = statusBurst(requests)] { (void)running.input().writeAll(burst); });
  for (int n = 0; n < requests; ++n) expectEvent(running, "status");
  writer.join();
  for (int i = 0; i < launches; ++i) {
    launchToReady(running);
    stop(running);
  }
  figures.loadKib = statusKib(running.pid(), "VmHWM");
  running.finish();
  return figures;
}

}  // namespace velmora::bench
