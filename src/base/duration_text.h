#pragma once

// A duration as a person reads it in a message.

#include <chrono>
#include <string>

namespace velmora {

// In the largest unit that divides it whole, from hours down to milliseconds:
// "3 minutes", "90 seconds", "1 hour", "1500 milliseconds". Zero is "0 seconds".
std::string durationInWords(std::chrono::milliseconds duration);

}  // namespace velmora
