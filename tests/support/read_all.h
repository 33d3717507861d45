#pragma once

// Reading a pipe or file that the test owns to its end.

#include <string>

#include "platform/file.h"

namespace velmora::testing {

// Everything up to the end of the stream; what came before a failed read.
inline std::string readAll(platform::File& file) {
  std::string text;
  char buffer[4096];
  for (auto n = file.read(buffer); n && *n > 0; n = file.read(buffer)) text.append(buffer, *n);
  return text;
}

}  // namespace velmora::testing
