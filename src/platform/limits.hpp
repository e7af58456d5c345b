// The process's own resource limits.
#pragma once

namespace zemvora::platform {

// Raises the soft limit on open descriptors to the hard limit, so that the
// connections of the loopback server and the pipes of adb runs have all the
// room the system grants; errors are ignored. Windows has no such limit.
void raiseDescriptorLimit();

}  // namespace zemvora::platform
