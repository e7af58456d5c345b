// Windows accept failures that Winsock reports for the client's connection.
#include "platform/net.hpp"
#include "platform/win/text.hpp"

namespace zemvora::platform {

bool acceptFailedForClientOnly(int systemErrorCode) {
  // On Windows (and under Wine) a client that resets its connection before
  // the accept completes fails that accept with one of these.
  return systemErrorCode == ERROR_NETNAME_DELETED || systemErrorCode == ERROR_UNEXP_NET_ERR;
}

}  // namespace zemvora::platform
