// Windows resource limits: sockets and handles have no per-process limit
// that a process could raise.
#include "platform/limits.hpp"

namespace zemvora::platform {

void raiseDescriptorLimit() {}

}  // namespace zemvora::platform
