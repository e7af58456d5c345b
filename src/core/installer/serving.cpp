#include "core/installer/serving.hpp"

#include <atomic>

#include "core/installer/handler.hpp"
#include "core/installer/log.hpp"
#include "core/installer/window_host.hpp"
#include "core/phone/state.hpp"
#include "platform/exit.hpp"

namespace zemvora {

void serveLoopback(http::Listener& listener) {
  http::defaultServeMux().handle("/", handler);
  auto err = http::serve(listener, [](ResponseWriter& w, const Request& r) {
    http::defaultServeMux().serveHTTP(w, r);
  });
  if (listener.closed()) return;  // shutdown closed it: not a failure
  logLine(err ? *err : "http: serving ended");
  platform::exitNow(1);
}

namespace {
std::atomic<bool> endRequested{false};
}  // namespace

void endMainLoopSoon() {
  endRequested = true;
  Window* window = mainWindow.load();
  if (window == nullptr) return;
  window->runOnWindowThread([window] { window->endMessageLoop(); });
}

bool mainLoopEndRequested() {
  return endRequested.load();
}

}  // namespace zemvora
