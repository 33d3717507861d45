#pragma once

// Facts about other processes that the tests check: whether one is gone, and
// what a running helper holds (descriptors or handles, threads, children).

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::testing {

// True once the process has ended (a zombie counts as ended).
bool processGone(std::int64_t pid);

// Open descriptors (POSIX) or handles (Windows) of the process.
int openHandleCount(std::int64_t pid);
int threadCount(std::int64_t pid);
// Processes whose parent is `pid`, zombies included.
std::vector<std::int64_t> childProcesses(std::int64_t pid);

// Ends the process outright: SIGKILL or TerminateProcess.
void killOutright(std::int64_t pid);

// Makes a FIFO at the path; false where that fails or the system has none.
bool makeFifo(const std::string& path);

// Sets a variable of this test process (children inherit it).
void setEnvironment(const std::string& name, const std::string& value);

}  // namespace velmora::testing
