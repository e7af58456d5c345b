// POSIX resource limits.
#include <sys/resource.h>

#include "platform/limits.hpp"

namespace zemvora::platform {

void raiseDescriptorLimit() {
  rlimit limit{};
  // An unprivileged process may raise its soft limit as far as the hard one, which stays
  // unchanged.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace zemvora::platform
