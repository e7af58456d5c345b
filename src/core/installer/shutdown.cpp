/*
 * Keeps the request to end the loop in a flag as well as handing it to the window.
 */
#include "core/installer/shutdown.hpp"

namespace zemvora {

std::atomic<Window*> mainWindow{nullptr};

namespace {
std::atomic<bool> endRequested{false};
}  // namespace

void endMainLoopSoon() {
  // Set before the window is read: start-up stores the window first and asks for the flag after,
  // so at least one side sees the other.
  endRequested = true;
  Window* window = mainWindow.load();
  if (window == nullptr) return;
  window->runOnWindowThread([window] { window->endMessageLoop(); });
}

bool mainLoopEndRequested() {
  return endRequested.load();
}

}  // namespace zemvora
