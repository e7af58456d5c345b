#include "core/http/connection.hpp"

#include <ctime>
#include <exception>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "core/http/guard.hpp"
#include "core/http/response_writer.hpp"
#include "platform/time.hpp"

namespace zemvora::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kHeaderLimit = 1 << 20;       // request line and headers
constexpr std::size_t kBodyDrainLimit = 256 << 10;  // unread body drained before the next request

// A request as read off the connection: what the handler sees, what the guard
// looks at, and whether the connection stays open after the answer.
struct Incoming {
  Request request;
  GuardHeaders headers;
  bool keepAlive = false;
};

using Parser = bhttp::request_parser<bhttp::buffer_body>;

// The client went away or stopped in the middle: nothing to answer.
bool clientLeft(const boost::system::error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == bhttp::error::partial_message;
}

std::string httpDate() {
  const std::tm tm = platform::utcTime(std::time(nullptr));
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// The value of the first header `name`, and whether another one follows.
std::optional<std::string> headerValue(const Parser::value_type& msg, std::string_view name,
                                       bool& repeated) {
  auto [first, end] = msg.equal_range(name);
  if (first == end) return std::nullopt;
  repeated = std::next(first) != end;
  return std::string(first->value());
}

// Writes a complete answer. Returns false when the connection broke. The
// body is sent straight from the writer's buffer, without a copy.
bool writeResponse(tcp::socket& sock, const ResponseWriter& w, bool headRequest, bool keepAlive) {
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

// The server's own answer to a request it cannot take; the connection
// closes after it.
void writePlainError(tcp::socket& sock, unsigned status, std::string_view text) {
  ResponseWriter w;
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("Connection", "close");
  w.writeHeader(static_cast<int>(status));
  w.write(text);
  writeResponse(sock, w, false, false);
}

// The handlers never read bodies: a small one is read and dropped so that the
// connection can carry the next request; after a large one, or one the client
// waits to be asked for (Expect), the connection closes after the answer.
boost::system::error_code drainBody(tcp::socket& sock, beast::flat_buffer& buffer, Parser& parser,
                                    bool& keepAlive) {
  boost::system::error_code ec;
  auto& msg = parser.get();
  if (msg.find(bhttp::field::expect) != msg.end()) {
    keepAlive = false;
    return ec;
  }
  std::size_t drained = 0;
  char scratch[16384];
  while (!parser.is_done()) {
    msg.body().data = scratch;
    msg.body().size = sizeof scratch;
    bhttp::read(sock, buffer, parser, ec);
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) return ec;
    drained += sizeof scratch - msg.body().size;
    if (drained > kBodyDrainLimit && !parser.is_done()) {
      keepAlive = false;
      break;
    }
  }
  return ec;
}

// Reads the next request. False when there is none: the client closed the
// connection, or sent something that is not HTTP (answered here with 400, or
// 431 for an oversized header block).
bool readRequest(tcp::socket& sock, beast::flat_buffer& buffer, Incoming& in) {
  Parser parser;
  parser.header_limit(kHeaderLimit);
  // No limit on the body. Not boost::none: Boost 1.74 compares the length
  // with the empty limit and refuses every request that has a body.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  boost::system::error_code ec;
  bhttp::read_header(sock, buffer, parser, ec);
  if (ec == bhttp::error::header_limit) {
    writePlainError(sock, 431, "431 Request Header Fields Too Large");
    return false;
  }
  if (!ec) {
    in.keepAlive = parser.get().keep_alive();
    if (!parser.is_done()) ec = drainBody(sock, buffer, parser, in.keepAlive);
  }
  if (ec) {
    if (!clientLeft(ec)) writePlainError(sock, 400, "400 Bad Request");
    return false;
  }
  const auto& msg = parser.get();
  in.request.method = std::string(msg.method_string());
  in.request.target = std::string(msg.target());
  in.headers.host = headerValue(msg, "Host", in.headers.hostRepeated);
  in.headers.origin = headerValue(msg, "Origin", in.headers.originRepeated);
  bool ignored = false;
  in.headers.fetchSite = headerValue(msg, "Sec-Fetch-Site", ignored);
  return true;
}

// Runs the handler. False when it failed: the fault is logged and the
// connection closes without an answer.
bool dispatch(const ConnectionSettings& s, ResponseWriter& w, const Request& r,
              const std::string& remote) {
  try {
    s.handler(w, r);
    return true;
  } catch (const std::exception& e) {
    s.log("http: panic serving " + remote + ": " + e.what());
  } catch (...) {
    s.log("http: panic serving " + remote + ": unknown fault");
  }
  return false;
}

std::string remoteAddress(const tcp::socket& sock) {
  boost::system::error_code ec;
  auto ep = sock.remote_endpoint(ec);
  if (ec) return {};
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

}  // namespace

void serveConnection(tcp::socket sock, const ConnectionSettings& settings) {
  const std::string remote = remoteAddress(sock);
  beast::flat_buffer buffer;
  for (;;) {
    Incoming in;
    if (!readRequest(sock, buffer, in)) break;
    ResponseWriter w;
    const Verdict verdict = screen(in.request, in.headers, settings.hostPort);
    if (verdict == Verdict::BadTarget || verdict == Verdict::BadHeaders) {
      writePlainError(sock, 400, "400 Bad Request");
      break;
    }
    if (verdict == Verdict::Forbidden) {
      w.writeHeader(403);
    } else if (verdict == Verdict::ServerOptions) {
      w.writeHeader(200);
    } else if (!dispatch(settings, w, in.request, remote)) {
      break;
    }
    const bool head = in.request.method == "HEAD";
    if (!writeResponse(sock, w, head, in.keepAlive) || !in.keepAlive) break;
  }
  boost::system::error_code ec;
  sock.shutdown(tcp::socket::shutdown_send, ec);
  sock.close(ec);
}

}  // namespace zemvora::http
