#pragma once

#include "core/http/server.hpp"

namespace zemvora {

// Serves the installer's HTTP interface on the listener. Returns quietly when
// shutdown closed the listener; any other end of serving is logged and ends
// the process with status 1.
void serveLoopback(http::Listener& listener);

// Hands the ending of the main window's message loop to the window's thread.
// Safe from any thread. Before the window exists the request is remembered:
// start-up asks mainLoopEndRequested() once the window is stored and ends the
// loop then.
void endMainLoopSoon();
bool mainLoopEndRequested();

}  // namespace zemvora
