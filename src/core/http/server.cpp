#include "core/http/server.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <limits>
#include <thread>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "core/installer/log.hpp"
#include "core/text/query.hpp"
#include "platform/net.hpp"
#include "platform/time.hpp"

namespace zemvora::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// ------------------------------------------------------------------ writer

namespace {
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

void ResponseWriter::setHeader(std::string_view name, std::string_view value) {
  for (auto& [k, v] : headers_) {
    if (equalsIgnoreCase(k, name)) {
      v = value;
      return;
    }
  }
  headers_.emplace_back(name, value);
}

const std::string* ResponseWriter::header(std::string_view name) const {
  for (auto& [k, v] : headers_)
    if (equalsIgnoreCase(k, name)) return &v;
  return nullptr;
}

void ResponseWriter::writeHeader(int status) {
  if (status_ == 0) status_ = status;
}

void ResponseWriter::write(std::string_view bytes) {
  writeHeader(200);
  body_.append(bytes);
}

void ResponseWriter::write(std::string&& bytes) {
  writeHeader(200);
  if (body_.empty()) {
    body_ = std::move(bytes);
  } else {
    body_.append(bytes);
  }
}

// ------------------------------------------------------------------ paths

std::string cleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string in = p[0] == '/' ? std::string(p) : "/" + std::string(p);
  // Lexical cleaning of a rooted path.
  std::vector<std::string_view> parts;
  std::string_view rest = in;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(seg);
  }
  std::string out;
  for (auto seg : parts) {
    out += '/';
    out += seg;
  }
  if (out.empty()) out = "/";
  if (in.back() == '/' && out != "/") out += '/';
  return out;
}

std::string escapePath(std::string_view p) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : p) {
    if (std::isalnum(c) ||
        std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// ------------------------------------------------------------------ mux

void ServeMux::handle(std::string pattern, Handler h) {
  for (auto& route : routes_) {
    if (route.first == pattern) {
      route.second = std::move(h);
      return;
    }
  }
  routes_.emplace_back(std::move(pattern), std::move(h));
}

namespace {
void notFound(ResponseWriter& w) {
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.writeHeader(404);
  w.write("404 page not found\n");
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}
}  // namespace

void ServeMux::serveHTTP(ResponseWriter& w, const Request& r) const {
  if (r.method != "CONNECT") {
    std::string clean = cleanPath(r.path);
    if (clean != r.path) {
      std::string location = escapePath(clean);
      if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
      w.setHeader("Location", location);
      if (r.method == "GET" || r.method == "HEAD")
        w.setHeader("Content-Type", "text/html; charset=utf-8");
      w.writeHeader(301);
      if (r.method == "GET")
        w.write("<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n");
      return;
    }
  }
  // Longest matching pattern; a pattern ending in "/" matches its subtree.
  const Handler* best = nullptr;
  size_t bestLen = 0;
  for (auto& [pattern, h] : routes_) {
    bool match =
        pattern.back() == '/' ? r.path.compare(0, pattern.size(), pattern) == 0 : r.path == pattern;
    if (match && pattern.size() >= bestLen) {
      best = &h;
      bestLen = pattern.size();
    }
  }
  if (best == nullptr) return notFound(w);
  (*best)(w, r);
}

ServeMux& defaultServeMux() {
  static ServeMux mux;
  return mux;
}

// ------------------------------------------------------------------ listener

Listener::Listener() : acceptor_(ioc_) {}
Listener::~Listener() = default;

Result<std::unique_ptr<Listener>> Listener::open(const std::string& host, std::uint16_t port) {
  std::unique_ptr<Listener> l(new Listener());
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  tcp::endpoint ep(addr, port);
  if (!ec) l->acceptor_.open(ep.protocol(), ec);
  if (!ec) l->acceptor_.bind(ep, ec);
  if (!ec) l->acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return {nullptr, "listen tcp " + host + ":" + std::to_string(port) + ": " + ec.message()};
  auto local = l->acceptor_.local_endpoint(ec);
  l->port_ = local.port();
  l->address_ = local.address().to_string() + ":" + std::to_string(l->port_);
  return {std::move(l), std::nullopt};
}

std::string Listener::address() const {
  return address_;
}

void Listener::close() {
  if (closed_.exchange(true)) return;
  // The acceptor belongs to the serving thread's io_context: close it there.
  asio::post(ioc_, [this] {
    boost::system::error_code ec;
    acceptor_.close(ec);
  });
}

// ------------------------------------------------------------------ serving

namespace {

constexpr std::size_t kHeaderLimit = 1 << 20;       // request line and headers
constexpr std::size_t kBodyDrainLimit = 256 << 10;  // unread body drained before the next request

std::string httpDate() {
  const std::tm tm = platform::utcTime(std::time(nullptr));
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Splits the request target into path and raw query. False for a target that
// is not a path (nor an absolute URL) or whose path has a bad escape.
bool parseTarget(std::string_view target, const std::string& method, Request& r) {
  std::string_view pathPart = target;
  if (target.empty()) return false;
  if (target[0] != '/') {
    size_t scheme = target.find("://");
    if (scheme != std::string_view::npos && scheme > 0) {
      std::string_view rest = target.substr(scheme + 3);
      size_t slash = rest.find_first_of("/?");
      pathPart = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    } else if (method == "CONNECT") {
      // authority form: no path at all
      r.path.clear();
      return true;
    } else {
      return false;
    }
  }
  size_t q = pathPart.find('?');
  if (q != std::string_view::npos) {
    r.rawQuery = std::string(pathPart.substr(q + 1));
    pathPart = pathPart.substr(0, q);
  }
  auto decoded = percentDecode(pathPart, false);
  if (!decoded) return false;
  r.path = std::move(*decoded);
  return true;
}

// Writes a complete answer. Returns false when the connection broke. The
// body is sent straight from the writer's buffer, without a copy.
bool sendResponse(tcp::socket& sock, const ResponseWriter& w, bool headRequest, bool keepAlive) {
  using Body = bhttp::span_body<const char>;
  bhttp::response<Body> res;
  res.version(11);
  res.result(static_cast<unsigned>(w.status()));
  for (auto& [k, v] : w.headers()) res.set(k, v);
  res.set(bhttp::field::date, httpDate());
  res.body() = Body::value_type(w.body().data(), w.body().size());
  // A HEAD answer carries no body and no length of its own.
  if (!headRequest || !w.body().empty()) res.content_length(w.body().size());
  res.keep_alive(keepAlive);
  boost::system::error_code ec;
  if (headRequest) {
    bhttp::response_serializer<Body> sr(res);
    bhttp::write_header(sock, sr, ec);
  } else {
    bhttp::write(sock, res, ec);
  }
  return !ec;
}

void sendPlainError(tcp::socket& sock, unsigned status, std::string_view text) {
  ResponseWriter w;
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("Connection", "close");
  w.writeHeader(static_cast<int>(status));
  w.write(text);
  sendResponse(sock, w, false, false);
}

bool browserPostFromElsewhere(const Request& r, const std::string& ownOrigin) {
  if (r.method != "POST") return false;
  auto origin = r.headers.find(bhttp::field::origin);
  if (origin != r.headers.end() && origin->value() != ownOrigin) return true;
  auto site = r.headers.find("Sec-Fetch-Site");
  if (site != r.headers.end() && site->value() != "same-origin" && site->value() != "none")
    return true;
  return false;
}

void serveConnection(tcp::socket sock, const Handler& handler, const std::string& hostPort) {
  boost::system::error_code ec;
  std::string remote;
  {
    auto ep = sock.remote_endpoint(ec);
    if (!ec) remote = ep.address().to_string() + ":" + std::to_string(ep.port());
  }
  const std::string ownOrigin = "http://" + hostPort;
  beast::flat_buffer buffer;
  for (;;) {
    bhttp::request_parser<bhttp::buffer_body> parser;
    parser.header_limit(kHeaderLimit);
    // No limit on the body. Not boost::none: Boost 1.74 compares the length
    // with the empty limit and refuses every request that has a body.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    bhttp::read_header(sock, buffer, parser, ec);
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        sendPlainError(sock, 431, "431 Request Header Fields Too Large");
      } else if (ec != bhttp::error::end_of_stream && ec != asio::error::eof &&
                 ec != asio::error::connection_reset && ec != bhttp::error::partial_message) {
        sendPlainError(sock, 400, "400 Bad Request");
      }
      break;
    }
    auto& msg = parser.get();
    bool keepAlive = msg.keep_alive();

    // The handlers never read bodies: drain a small one so the connection can
    // be reused, otherwise answer and close.
    if (!parser.is_done()) {
      auto expect = msg.find(bhttp::field::expect);
      if (expect != msg.end()) {
        keepAlive = false;
      } else {
        std::size_t drained = 0;
        char scratch[16384];
        while (!parser.is_done()) {
          msg.body().data = scratch;
          msg.body().size = sizeof scratch;
          bhttp::read(sock, buffer, parser, ec);
          if (ec == bhttp::error::need_buffer) ec = {};
          if (ec) break;
          drained += sizeof scratch - msg.body().size;
          if (drained > kBodyDrainLimit && !parser.is_done()) {
            keepAlive = false;
            break;
          }
        }
        if (ec) {
          if (ec != bhttp::error::partial_message && ec != asio::error::eof &&
              ec != asio::error::connection_reset && ec != bhttp::error::end_of_stream)
            sendPlainError(sock, 400, "400 Bad Request");
          break;
        }
      }
    }

    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.remoteAddr = remote;
    for (auto& f : msg) req.headers.insert(f.name_string(), f.value());

    ResponseWriter w;
    const bool head = req.method == "HEAD";
    auto host = msg.find(bhttp::field::host);
    if (host == msg.end() || host->value() != hostPort) {
      w.writeHeader(403);
    } else if (req.method == "OPTIONS" && req.target == "*") {
      w.writeHeader(200);
    } else if (!parseTarget(req.target, req.method, req)) {
      sendPlainError(sock, 400, "400 Bad Request");
      break;
    } else if (browserPostFromElsewhere(req, ownOrigin)) {
      w.writeHeader(403);
    } else {
      try {
        handler(w, req);
      } catch (const std::exception& e) {
        logLine("http: panic serving " + remote + ": " + e.what());
        break;
      } catch (...) {
        logLine("http: panic serving " + remote + ": unknown fault");
        break;
      }
    }
    if (!sendResponse(sock, w, head, keepAlive) || !keepAlive) break;
  }
  sock.shutdown(tcp::socket::shutdown_send, ec);
  sock.close(ec);
}

bool temporaryAcceptError(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category() &&
      platform::acceptFailedForClientOnly(ec.value())) {
    return true;
  }
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::interrupted || ec == asio::error::try_again ||
         ec == asio::error::connection_reset || ec == asio::error::would_block;
}

// An accepted connection. Its socket belongs to an io_context of its own that
// nobody runs: a socket of the listener's io_context is watched by the
// serving thread's reactor, which would then wake up for every request that
// arrives on any connection, though only the connection's thread reads it.
struct Connection {
  std::shared_ptr<asio::io_context> ioc;  // declared first: outlives the socket
  tcp::socket sock;
};

}  // namespace

std::optional<std::string> serve(Listener& l, Handler handler) {
  auto shared = std::make_shared<Handler>(std::move(handler));
  std::optional<std::string> failure;
  asio::steady_timer retry(l.ioc_);
  auto delay = std::chrono::milliseconds(0);
  const std::string hostPort = l.address_;

  std::function<void()> acceptNext;
  acceptNext = [&] {
    auto own = std::make_shared<asio::io_context>(1);
    l.acceptor_.async_accept(*own, [&, own](boost::system::error_code ec, tcp::socket sock) {
      if (l.closed()) return;  // shutting down: end quietly
      if (ec) {
        if (temporaryAcceptError(ec)) {
          // Back off from 5 ms up to one second, then try again.
          delay = delay.count() == 0 ? std::chrono::milliseconds(5)
                                     : std::min(delay * 2, std::chrono::milliseconds(1000));
          retry.expires_after(delay);
          retry.async_wait([&](boost::system::error_code) {
            if (!l.closed()) acceptNext();
          });
          return;
        }
        failure = "accept tcp " + hostPort + ": " + ec.message();
        return;
      }
      delay = std::chrono::milliseconds(0);
      try {
        std::thread([c = Connection{own, std::move(sock)}, shared, hostPort]() mutable {
          try {
            serveConnection(std::move(c.sock), *shared, hostPort);
          } catch (...) {
            // Whatever went wrong ends this connection only.
          }
        }).detach();
      } catch (const std::system_error&) {
        // No thread for it: the socket was moved into the failed thread
        // object's arguments and is closed with them.
      }
      acceptNext();
    });
  };
  acceptNext();
  l.ioc_.run();
  if (l.closed()) return std::nullopt;
  return failure;
}

}  // namespace zemvora::http
