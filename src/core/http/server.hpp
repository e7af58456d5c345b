// The loopback HTTP/1.1 server on Boost.Beast: a listener, and serving on it
// with one thread per connection, the requests of a connection one after
// another, keep-alive, no time-outs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "core/http/request.hpp"

namespace zemvora::http {

// Where the server writes a line about a handler that failed.
using ErrorLog = std::function<void(std::string_view)>;

// The listening socket. Owned by start-up, lent to serve(); close() may be
// called from any thread and makes serve() return without an error.
class Listener {
 public:
  // Opens a listener on host:port (port 0: chosen by the system).
  static Result<std::unique_ptr<Listener>> open(const std::string& host, std::uint16_t port);
  ~Listener();

  std::string address() const;  // "127.0.0.1:PORT"
  std::uint16_t port() const;
  void close();
  bool closed() const;

 private:
  friend Result<void> serve(Listener&, Handler, ErrorLog);
  struct Impl;
  explicit Listener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Serves HTTP on the listener until the listener is closed (no error) or
// accepting fails for good (the error). Temporary accept failures are
// retried. Every request is screened (core/http/guard.hpp) before `handler`
// sees it. A handler that throws ends its connection without an answer, and
// `log` gets one line about it.
Result<void> serve(Listener& listener, Handler handler, ErrorLog log);

}  // namespace zemvora::http
