#pragma once

namespace velmora {

inline constexpr const char* kHelperVersion = "1.0.0";

}  // namespace velmora
