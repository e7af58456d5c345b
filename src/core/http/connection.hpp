// One accepted connection, served until either side ends it: read a request,
// screen it, hand it to the handler, write the answer; again while the client
// keeps the connection alive. Every connection is a coroutine on one of the
// server's I/O threads; handlers run on the workers, but for those that
// answer at once.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/http/request.hpp"
#include "core/http/server.hpp"
#include "core/http/workers.hpp"

namespace zemvora::http {

using Clock = std::chrono::steady_clock;

// The connections of one I/O thread and the deadlines of their stalled reads
// and writes. Each connection has an entry while it lives; check() cancels
// the socket of every entry past its deadline, which ends that connection;
// closeAll() closes every socket at once, when serving stops. Used on the
// I/O thread only.
class StallWatch {
 public:
  struct Entry {
    boost::asio::ip::tcp::socket* socket = nullptr;
    Clock::time_point deadline = Clock::time_point::max();  // max: none
    Entry* prev = nullptr;
    Entry* next = nullptr;
  };

  void add(Entry& e);
  void remove(Entry& e);
  void check(Clock::time_point now);
  void closeAll();

 private:
  Entry* head_ = nullptr;
};

// What every connection of one server shares.
struct ConnectionSettings {
  Handler handler;
  std::string hostPort;  // "127.0.0.1:PORT": what Host must say
  ErrorLog log;
  ServeOptions options;
  Workers& workers;
};

// Serves the connection on its socket's I/O thread, whose stall watch is
// `watch`; returns when the connection is closed.
boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket sock,
                                             const ConnectionSettings& settings, StallWatch& watch);

}  // namespace zemvora::http
