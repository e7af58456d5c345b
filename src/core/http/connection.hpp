// One accepted connection, served until either side ends it: read a request,
// screen it, hand it to the handler, write the answer; again while the client
// keeps the connection alive.
#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "core/http/request.hpp"
#include "core/http/server.hpp"

namespace zemvora::http {

struct ConnectionSettings {
  Handler handler;
  std::string hostPort;  // "127.0.0.1:PORT": what Host must say
  ErrorLog log;
};

// Runs on the connection's own thread; returns when the connection is closed.
void serveConnection(boost::asio::ip::tcp::socket sock, const ConnectionSettings& settings);

}  // namespace zemvora::http
