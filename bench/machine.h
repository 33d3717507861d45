#pragma once

#include <string>
#include <vector>

namespace velmora::bench {

// "CPU model (N cores), Linux release, compiler, Python version".
std::string machineDescription();

struct WindowsExecutable {
  bool found = false;
  std::uintmax_t bytes = 0;
  std::vector<std::string> dlls;  // the DLL Name lines of objdump -p
};
WindowsExecutable inspectWindowsExecutable(const std::string& path);

}  // namespace velmora::bench
