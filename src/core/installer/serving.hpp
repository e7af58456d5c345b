// The serving task: the installer's HTTP interface on the loopback listener.
#pragma once

#include "core/http/server.hpp"

namespace zemvora {

// Serves the installer's HTTP interface on the listener. Returns quietly when
// shutdown closed the listener; any other end of serving is logged and ends
// the process with status 1.
void serveLoopback(http::Listener& listener);

}  // namespace zemvora
