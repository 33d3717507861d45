#pragma once

// A moment of the local calendar, to the second, as log entries show it.

namespace velmora {

struct LocalTime {
  int year, month, day, hour, minute, second;
};

}  // namespace velmora
