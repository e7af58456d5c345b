// POSIX accept failures: every one of them has a portable code.
#include "platform/net.hpp"

namespace zemvora::platform {

bool acceptFailedForClientOnly(int) {
  return false;
}

}  // namespace zemvora::platform
