#include "tor/free_port.h"

namespace velmora {

Result<FreePort> freePort() {
  auto listener = platform::LoopbackListener::open();
  if (!listener) return std::unexpected(listener.error());
  auto number = listener->port();
  if (!number) return std::unexpected(number.error());
  return FreePort{*number, std::move(*listener)};
}

}  // namespace velmora
