/*
 * Sends each request on the listener through the default mux to handler, and blocks until serving
 * ends.
 */
#include "core/installer/serving.hpp"

#include "core/http/mux.hpp"
#include "core/installer/handler.hpp"
#include "core/installer/log.hpp"
#include "platform/exit.hpp"

namespace zemvora {

void serveLoopback(http::Listener& listener) {
  http::defaultServeMux().handleRoot(handler);
  http::ServeOptions options;
  options.answersAtOnce = answersAtOnce;
  auto served = http::serve(
      listener,
      [](ResponseWriter& w, const Request& r) { http::defaultServeMux().serveHTTP(w, r); }, logLine,
      options);
  // Tested before the error is looked at, so that an ordinary shutdown does not reach the exit
  // with status 1.
  if (listener.closed()) return;  // shutdown closed it: not a failure
  logLine(served.err ? *served.err : "http: serving ended");
  platform::exitNow(1);
}

}  // namespace zemvora
