#pragma once

// Figures of one host process: its start, its throughput, its memory, and
// (the helper only) how soon Tor's 100 % line becomes the ready event.

#include <cstdint>

#include "hosts.h"
#include "stats.h"

namespace velmora::bench {

struct StartFigures {
  Spread toReply;  // ms from the spawn to the first status reply read
  Spread toExit;   // ms from the spawn to the exit after the end of input
};
StartFigures measureStart(const Host& host, int runs);

// Requests per second: `requests` status requests written at once, all replies read.
Spread measureThroughput(const Host& host, int requests, int runs);

// Microseconds from Tor's write of its 100 % line to the read of the ready event.
Spread measureReadyLatency(const Host& helper, int launches);

struct MemoryFigures {
  std::int64_t idleKib;  // peak resident after the first reply
  std::int64_t
      loadKib;  // peak resident after `requests` pipelined requests (and, for the helper, launches)
};
MemoryFigures measureMemory(const Host& host, int requests, int launches);

}  // namespace velmora::bench
