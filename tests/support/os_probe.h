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

// Lets every user write to the file or folder (POSIX: mode 0777; Windows: a
// DACL entry that gives Everyone full control); false when that fails.
bool letEveryoneWrite(const std::string& path);

// Whether a failure text (an error message, an event, a program's output)
// reports a process start that Wine lost. On a busy machine Wine now and then
// fails CreateProcess with "Internal error." (ERROR_INTERNAL_ERROR): the new
// process ended inside Wine's own start-up, before it reported to the wine
// server, and Wine turns "ended before it started, exit code 0" into that
// error. None of the new program's code has run; Windows never reports a start
// so. Tests that start processes many times retry such a start once; any other
// failure still fails them. Always false on POSIX.
bool wineLostAProcessStart(const std::string& text);

// Sets a variable of this test process (children inherit it).
void setEnvironment(const std::string& name, const std::string& value);

}  // namespace velmora::testing
