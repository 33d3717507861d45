#pragma once

#include <string>
#include <vector>

namespace velmora::bench {

// "CPU model (N cores), Linux release, compiler, Python version".
std::string machineDescription();

struct WindowsExecutable {
  bool found = false;
  std::uintmax_t bytes = 0;         // as built, with its symbol table
  std::uintmax_t shippedBytes = 0;  // stripped, as the installer ships it; 0 if unknown
  std::vector<std::string> dlls;    // the DLL Name lines of objdump -p
};
WindowsExecutable inspectWindowsExecutable(const std::string& path);

}  // namespace velmora::bench
