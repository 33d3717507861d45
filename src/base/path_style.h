#pragma once

namespace velmora {

// The rules a path is written by: POSIX ("/" only) or Windows (volume names,
// "\" as separator, "/" accepted on input).
enum class PathStyle { posix, windows };

}  // namespace velmora
