#include "machine.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace velmora::bench {
namespace {

std::string commandOutput(const std::string& command) {
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) return "";
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
    out.append(buffer, n);
  return out;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::string machineDescription() {
  std::string cpu = "unknown CPU";
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);) {
    if (line.starts_with("model name")) {
      cpu = line.substr(line.find(':') + 2);
      break;
    }
  }
  utsname system{};
  uname(&system);
  return cpu + " (" + std::to_string(std::thread::hardware_concurrency()) + " cores), " +
         system.sysname + " " + system.release + ", compiler " + __VERSION__ + ", " +
         trimmed(commandOutput(std::string(VELMORA_PYTHON) + " --version 2>&1"));
}

WindowsExecutable inspectWindowsExecutable(const std::string& path) {
  WindowsExecutable exe;
  std::error_code error;
  exe.bytes = std::filesystem::file_size(path, error);
  if (error) return exe;
  exe.found = true;
  const std::string stripped = path + ".stripped";
  if (std::system(
          ("x86_64-w64-mingw32-strip -o '" + stripped + "' '" + path + "' 2>/dev/null").c_str()) ==
      0) {
    exe.shippedBytes = std::filesystem::file_size(stripped, error);
    std::filesystem::remove(stripped, error);
  }
  const std::string dump =
      commandOutput("x86_64-w64-mingw32-objdump -p '" + path + "' 2>/dev/null");
  const std::string marker = "DLL Name: ";
  for (std::size_t at = dump.find(marker); at != std::string::npos;
       at = dump.find(marker, at + 1)) {
    const std::size_t begin = at + marker.size();
    exe.dlls.push_back(dump.substr(begin, dump.find('\n', begin) - begin));
  }
  return exe;
}

}  // namespace velmora::bench
