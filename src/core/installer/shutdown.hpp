// Ending the window's message loop from any thread, which starts shutdown.
#pragma once

#include <atomic>

#include "core/installer/window_host.hpp"

namespace zemvora {

// The one window; set by start-up right after the window is made.
extern std::atomic<Window*> mainWindow;

// Hands the ending of the main window's message loop to the window's thread.
// Safe from any thread. Before the window exists the request is remembered:
// start-up asks mainLoopEndRequested() once the window is stored and ends the
// loop then.
void endMainLoopSoon();
bool mainLoopEndRequested();

}  // namespace zemvora
