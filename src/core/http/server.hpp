// The loopback HTTP/1.1 server on Boost.Beast: a listener, and serving on it.
// A few threads do the connections' I/O, each connection a coroutine
// that costs a socket and a little memory while it waits; handlers run on
// worker threads, so a slow one (discovery runs adb for tens of seconds)
// holds up neither other connections nor other handlers. The requests of a
// connection are handled one after another; keep-alive.
#pragma once

#include <chrono>
#include <cstddef>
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

// Which requests a handler answers at once, never blocking: no adb run, no
// output, nothing to wait for but a short lock.
using AnswersAtOnce = std::function<bool(const Request&)>;

// How serving is spread over threads, and how long a client may stall. The
// defaults are the installer's.
struct ServeOptions {
  // Threads doing the connections' I/O, each for its share of them (an I/O
  // context of its own); they never block, handlers run on the workers. More
  // than one, even on one core: when other programs keep the processor
  // busy, a connection's requests wait behind fewer of the others'.
  std::size_t ioThreads = 4;
  // Worker threads for handlers: a request finding all of them busy waits
  // for the first to become free. The page has at most six requests in
  // flight (a browser's connections per host), and only discovery and the
  // reset hold a worker for long.
  std::size_t workers = 16;
  // A worker with nothing to do for this long ends.
  std::chrono::milliseconds workerIdleTime{5000};
  // Requests answered on the I/O thread itself, without the hand-over to a
  // worker and back (the page polls the installation status ten times a
  // second). Empty: every request goes to a worker.
  AnswersAtOnce answersAtOnce;
  // A request (its header, and the body the server drains) must have come
  // whole this long after its first byte. An idle connection between
  // requests has no limit: it stays open as long as the client keeps it.
  std::chrono::milliseconds requestTime{30000};
  // A write that makes no progress for this long ends its connection.
  std::chrono::milliseconds writeStall{30000};
};

// The listening socket. Owned by start-up, lent to serve(); close() may be
// called from any thread and makes serve() return without an error. It must
// outlive serve(); going, it waits for the handlers still running (their
// answers are not sent).
//
// close() stops accepting and closes the connections still open, answers
// still being written included; called from outside the server's own
// threads it returns once their descriptors are free (or after a few
// seconds should the server's threads not get to it).
class Listener {
 public:
  // Opens a listener on host:port (port 0: chosen by the system). Any
  // failure, a shortage of descriptors or memory too, is the error.
  static Result<std::unique_ptr<Listener>> open(const std::string& host, std::uint16_t port);
  ~Listener();

  std::string address() const;  // "127.0.0.1:PORT"
  std::uint16_t port() const;
  void close();
  bool closed() const;

  struct Impl;  // the server's I/O context, the acceptor, and serving state

 private:
  explicit Listener(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
  friend Result<void> serve(Listener&, Handler, ErrorLog, ServeOptions);
};

// Serves HTTP on the listener until the listener is closed (no error) or
// accepting fails for good (the error). Running short of descriptors or
// memory while accepting is temporary: accepting backs off and tries again,
// and the connections already open go on. Every request is screened
// (core/http/guard.hpp) before `handler` sees it. A handler that throws ends
// its connection without an answer, and `log` gets one line about it.
Result<void> serve(Listener& listener, Handler handler, ErrorLog log, ServeOptions options = {});

}  // namespace zemvora::http
