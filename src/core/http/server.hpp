// A small HTTP/1.1 server on Boost.Beast: one thread per connection, the
// requests of a connection one after another, keep-alive, no time-outs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/fields.hpp>

#include "base/result.hpp"

namespace zemvora::http {

// A request as handlers see it.
struct Request {
  std::string method;    // exactly as sent, case-sensitive
  std::string target;    // the raw request target
  std::string path;      // percent-decoded path, no query
  std::string rawQuery;  // the part after the first "?", undecoded
  boost::beast::http::fields headers;
  std::string remoteAddr;  // "ip:port" of the client
};

// Collects what a handler answers. Setting a header replaces an earlier
// value; the first write (or writeHeader) fixes the status.
class ResponseWriter {
 public:
  void setHeader(std::string_view name, std::string_view value);
  const std::string* header(std::string_view name) const;
  void writeHeader(int status);
  void write(std::string_view bytes);
  // Takes over a whole block (a page file, say) without copying it when
  // nothing was written before.
  void write(std::string&& bytes);
  void write(const char* bytes) { write(std::string_view(bytes)); }

  int status() const { return status_ == 0 ? 200 : status_; }
  bool wroteAnything() const { return status_ != 0; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  const std::string& body() const { return body_; }

 private:
  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string body_;
};

using Handler = std::function<void(ResponseWriter&, const Request&)>;

// The request multiplexer: one pattern, "/", which every clean path matches.
// Paths that are not in clean form are redirected (301) to their clean form.
class ServeMux {
 public:
  void handle(std::string pattern, Handler h);
  void serveHTTP(ResponseWriter& w, const Request& r) const;

 private:
  std::vector<std::pair<std::string, Handler>> routes_;
};

ServeMux& defaultServeMux();

// Cleans a URL path: leading "/", no "." or ".." segments, no repeated
// slashes; an empty path becomes "/"; a trailing slash stays.
std::string cleanPath(std::string_view p);

// Escapes a decoded path for use in a URL (as in a Location header).
std::string escapePath(std::string_view p);

// The listening socket. Owned by start-up, lent to serve(); close() may be
// called from any thread and makes serve() return without an error.
class Listener {
 public:
  // Opens a listener on host:port (port 0: chosen by the system).
  static Result<std::unique_ptr<Listener>> open(const std::string& host, std::uint16_t port);
  ~Listener();

  std::string address() const;  // "127.0.0.1:PORT"
  std::uint16_t port() const { return port_; }
  void close();
  bool closed() const { return closed_.load(); }

 private:
  friend std::optional<std::string> serve(Listener&, Handler);
  Listener();
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::string address_;
  std::uint16_t port_ = 0;
  std::atomic<bool> closed_{false};
};

// Serves HTTP on the listener until accepting fails for good (returns the
// error text) or the listener is closed (returns nothing). Temporary accept
// failures are retried. Every request is checked before the handler sees it:
// the Host header must name the listener exactly, and a POST sent by a browser
// must come from the listener's own origin; anything else gets 403, since any
// web page the user has open could otherwise post to the loopback address.
std::optional<std::string> serve(Listener& listener, Handler handler);

}  // namespace zemvora::http
