// velmora-bench: the helper beside a minimal C host (the floor) and a minimal
// Python host, on the same machine in one run. Prints figures; judges nothing
// but states where each target stands.
//   velmora-bench [--quick] [--windows-exe PATH]

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "host_figures.h"
#include "machine.h"
#include "matcher_figures.h"
#include "platform/this_process.h"

namespace velmora::bench {
namespace {

struct Plan {
  int startRuns = 200;
  int pythonStartRuns = 60;
  int throughputRequests = 100000;
  int throughputRuns = 7;
  int readyLaunches = 200;
  std::string windowsExe;
};

void row(const char* name, const Spread& s, double floor, const char* unit) {
  std::printf("  %-10s %10.3f %10.3f %10.3f  %s   x floor %.2f\n", name, s.median, s.low, s.high,
              unit, floor > 0 ? s.median / floor : 0.0);
}

void header(const char* title) {
  std::printf("\n%s\n  %-10s %10s %10s %10s\n", title, "", "median", "p10", "p90");
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

int run(const Plan& plan) {
  char scratch[] = "/tmp/velmora-bench-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 1;
  const Hosts hosts = makeHosts(scratch);

  std::printf("velmora-tor-helper benchmark\nmachine: %s\n", machineDescription().c_str());
  std::printf("runs: start %d (Python %d), throughput %d x %d requests, ready %d launches\n",
              plan.startRuns, plan.pythonStartRuns, plan.throughputRuns, plan.throughputRequests,
              plan.readyLaunches);

  const StartFigures floorStart = measureStart(hosts.floor, plan.startRuns);
  const StartFigures helperStart = measureStart(hosts.helper, plan.startRuns);
  const StartFigures pythonStart = measureStart(hosts.python, plan.pythonStartRuns);
  header("process start -> first status reply (ms)");
  row("floor (C)", floorStart.toReply, floorStart.toReply.median, "ms");
  row("helper", helperStart.toReply, floorStart.toReply.median, "ms");
  row("Python", pythonStart.toReply, floorStart.toReply.median, "ms");
  header("process start -> exit after end of input (ms)");
  row("floor (C)", floorStart.toExit, floorStart.toExit.median, "ms");
  row("helper", helperStart.toExit, floorStart.toExit.median, "ms");
  row("Python", pythonStart.toExit, floorStart.toExit.median, "ms");

  const Spread floorRate =
      measureThroughput(hosts.floor, plan.throughputRequests, plan.throughputRuns);
  const Spread helperRate =
      measureThroughput(hosts.helper, plan.throughputRequests, plan.throughputRuns);
  const Spread pythonRate =
      measureThroughput(hosts.python, plan.throughputRequests, plan.throughputRuns);
  header("pipelined status throughput (requests/s; the helper logs each request)");
  row("floor (C)", floorRate, floorRate.median, "req/s");
  row("helper", helperRate, floorRate.median, "req/s");
  row("Python", pythonRate, floorRate.median, "req/s");

  const Spread ready = measureReadyLatency(hosts.helper, plan.readyLaunches);
  header("Tor's 100 % line written -> ready event read (us, helper)");
  row("helper", ready, 0, "us");

  std::printf("\nbootstrap matcher on 65,535-byte lines (us per line, median [p10, p90])\n");
  std::printf("  %-36s %26s %26s %8s\n", "line", "ours", "RE2", "RE2/ours");
  for (const MatcherFigures& m : measureMatchers()) {
    std::printf("  %-36s %8.2f [%7.2f, %7.2f] %8.2f [%7.2f, %7.2f] %8.1f\n", m.shape.c_str(),
                m.oursMicroseconds.median, m.oursMicroseconds.low, m.oursMicroseconds.high,
                m.re2Microseconds.median, m.re2Microseconds.low, m.re2Microseconds.high,
                m.re2Microseconds.median / m.oursMicroseconds.median);
  }

  std::printf(
      "\npeak resident memory (KiB): idle after one reply, and after %d pipelined requests "
      "(helper: and 20 Tor launches)\n",
      plan.throughputRequests);
  const MemoryFigures helperMemory = measureMemory(hosts.helper, plan.throughputRequests, 20);
  for (const auto& [name, figures] :
       {std::pair{"floor (C)", measureMemory(hosts.floor, plan.throughputRequests, 0)},
        std::pair{"helper", helperMemory},
        std::pair{"Python", measureMemory(hosts.python, plan.throughputRequests, 0)}}) {
    std::printf("  %-10s idle %8lld   under load %8lld\n", name,
                static_cast<long long>(figures.idleKib), static_cast<long long>(figures.loadKib));
  }

  if (!plan.windowsExe.empty()) {
    const WindowsExecutable exe = inspectWindowsExecutable(plan.windowsExe);
    std::printf("\nWindows executable %s\n", plan.windowsExe.c_str());
    if (!exe.found) {
      std::printf("  not built\n");
    } else {
      std::printf("  size as shipped (stripped) %ju bytes (%.0f KiB), as built %ju bytes; imports:",
                  exe.shippedBytes, static_cast<double>(exe.shippedBytes) / 1024, exe.bytes);
      for (const std::string& dll : exe.dlls) std::printf(" %s", dll.c_str());
      std::printf("\n");
    }
  }

  std::printf("\ntargets\n");
  std::printf("  start to reply within 1.5x the floor: %.2fx, %s\n",
              helperStart.toReply.median / floorStart.toReply.median,
              verdict(helperStart.toReply.median <= 1.5 * floorStart.toReply.median));
  std::printf("  at least 10x faster than Python: %.1fx, %s\n",
              pythonStart.toReply.median / helperStart.toReply.median,
              verdict(pythonStart.toReply.median >= 10 * helperStart.toReply.median));
  std::printf("  throughput at least half the floor's: %.2f, %s\n",
              helperRate.median / floorRate.median,
              verdict(helperRate.median >= 0.5 * floorRate.median));
  std::printf("  ready within 1 ms of Tor's line: %.0f us, %s\n", ready.median,
              verdict(ready.median <= 1000));
  std::printf("  idle resident memory under 2 MiB: %lld KiB, %s\n",
              static_cast<long long>(helperMemory.idleKib), verdict(helperMemory.idleKib < 2048));

  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return 0;
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  velmora::bench::Plan plan;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      plan = {20, 10, 20000, 3, 20, plan.windowsExe};
    } else if (arg == "--windows-exe" && i + 1 < argc) {
      plan.windowsExe = argv[++i];
    } else {
      std::fprintf(stderr, "usage: velmora-bench [--quick] [--windows-exe PATH]\n");
      return 2;
    }
  }
  velmora::platform::prepareProcess();
  return velmora::bench::run(plan);
}
