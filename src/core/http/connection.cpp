#include "core/http/connection.hpp"

#include <ctime>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http.hpp>

#include "core/http/guard.hpp"
#include "core/http/header_block.hpp"
#include "core/http/response_writer.hpp"
#include "platform/time.hpp"

namespace zemvora::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// ------------------------------------------------------------------ watch

void StallWatch::add(Entry& e) {
  e.prev = nullptr;
  e.next = head_;
  if (head_ != nullptr) head_->prev = &e;
  head_ = &e;
}

void StallWatch::remove(Entry& e) {
  if (e.prev != nullptr) e.prev->next = e.next;
  if (e.next != nullptr) e.next->prev = e.prev;
  if (head_ == &e) head_ = e.next;
  e.prev = e.next = nullptr;
}

void StallWatch::check(Clock::time_point now) {
  for (Entry* e = head_; e != nullptr; e = e->next) {
    if (e->deadline <= now) {
      // The pending read or write ends with operation_aborted, and the
      // connection with it.
      error_code ec;
      e->socket->cancel(ec);
    }
  }
}

void StallWatch::closeAll() {
  for (Entry* e = head_; e != nullptr; e = e->next) {
    // The descriptor is free at once; the connection's pending read or write
    // ends with operation_aborted, should its thread run it again.
    error_code ec;
    e->socket->close(ec);
  }
}

namespace {

constexpr std::size_t kHeaderLimit = 64 << 10;      // request line and headers
constexpr std::size_t kFramingLimit = 8 << 10;      // a chunk-size line or the trailer
constexpr std::size_t kBodyDrainLimit = 256 << 10;  // unread body drained before the next request
constexpr std::size_t kReadChunk = 64 << 10;        // most bytes asked for in one read
constexpr std::size_t kIdleBufferLimit = 16 << 10;  // read buffer an idle connection keeps

const auto kAwait = asio::use_awaitable;

// A connection: its socket, what was read of it and not yet parsed, and its
// entry in the stall watch.
class Conn {
 public:
  Conn(tcp::socket s, const ConnectionSettings& settings, StallWatch& watch)
      : sock(std::move(s)), cfg(settings), watch_(watch) {
    entry_.socket = &sock;
    watch_.add(entry_);
    error_code ec;
    sock.non_blocking(true, ec);
    writesAtOnce = !ec;
    const auto ep = sock.remote_endpoint(ec);
    if (!ec) remote = ep.address().to_string() + ":" + std::to_string(ep.port());
  }
  ~Conn() {
    watch_.remove(entry_);
    error_code ec;
    sock.shutdown(tcp::socket::shutdown_send, ec);
    sock.close(ec);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  void deadlineIn(std::chrono::milliseconds d) { entry_.deadline = Clock::now() + d; }
  void noDeadline() { entry_.deadline = Clock::time_point::max(); }

  tcp::socket sock;
  const ConnectionSettings& cfg;
  beast::flat_buffer buffer;
  std::string remote;         // "ADDRESS:PORT" of the client
  bool writesAtOnce = false;  // the socket never blocks: writes may be tried right away

 private:
  StallWatch& watch_;
  StallWatch::Entry entry_;
};

// A request as read off the connection: what the handler sees, what the guard
// looks at, and whether the connection stays open after the answer.
struct Incoming {
  Request request;
  GuardHeaders headers;
  bool keepAlive = false;
};

using Parser = RequestParser;

// The client went away or stopped in the middle, or stalled past its
// deadline: nothing to answer.
bool clientLeft(const error_code& ec) {
  return ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == bhttp::error::partial_message ||
         ec == asio::error::operation_aborted;
}

// The Date header's value, made once a second on each thread.
const std::string& httpDate() {
  thread_local std::time_t madeFor = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != madeFor) {
    const std::tm tm = platform::utcTime(now);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text = buf;
    madeFor = now;
  }
  return text;
}

// The value of the first header `name`, and whether another one follows.
std::optional<std::string> headerValue(const Parser::value_type& msg, std::string_view name,
                                       bool& repeated) {
  auto [first, end] = msg.equal_range(name);
  if (first == end) return std::nullopt;
  repeated = std::next(first) != end;
  return std::string(first->value());
}

// An HTTP/1.0 request with a transfer coding: HTTP/1.0 has none, so where
// its body ends is anybody's guess (RFC 9112, section 6.1), and the bytes
// after the header cannot be trusted to start the next request.
bool unframedTransferCoding(const Parser::value_type& msg) {
  return msg.version() < 11 && msg.find(bhttp::field::transfer_encoding) != msg.end();
}

// ------------------------------------------------------------------ steps

// Writes a complete answer, straight from the writer's buffer. False when
// the connection broke, or a write made no progress for the stall limit.
asio::awaitable<bool> writeResponse(Conn& c, const ResponseWriter& w, bool headRequest,
                                    bool keepAlive) {
  using Body = bhttp::span_body<const char>;
  bhttp::response<Body> res;
  res.version(11);
  res.result(static_cast<unsigned>(w.status()));
  for (auto& [k, v] : w.headers()) res.set(k, v);
  res.set(bhttp::field::date, httpDate());
  const std::string_view body = w.body();
  res.body() = Body::value_type(body.data(), body.size());
  // A HEAD answer carries no body and no length of its own.
  if (!headRequest || !body.empty()) res.content_length(body.size());
  res.keep_alive(keepAlive);
  bhttp::response_serializer<Body> sr(res);
  sr.split(headRequest);
  const auto done = [&] { return headRequest ? sr.is_header_done() : sr.is_done(); };
  // What the socket takes now goes out at once (the socket does not block),
  // which is all of most answers; the rest as the client reads.
  error_code ec;
  while (c.writesAtOnce && !ec && !done()) bhttp::write_some(c.sock, sr, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
  while (!ec && !done()) {
    c.deadlineIn(c.cfg.options.writeStall);
    co_await bhttp::async_write_some(c.sock, sr, asio::redirect_error(kAwait, ec));
  }
  c.noDeadline();
  co_return !ec;
}

// The server's own answer to a request it cannot take; the connection
// closes after it.
asio::awaitable<void> writePlainError(Conn& c, unsigned status, std::string_view text) {
  ResponseWriter w;
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("Connection", "close");
  w.writeHeader(static_cast<int>(status));
  w.write(text);
  co_await writeResponse(c, w, false, false);
}

// Reads more bytes into the buffer. Without a deadline set, this waits as
// long as the client keeps the connection open.
asio::awaitable<error_code> readMore(Conn& c) {
  error_code ec;
  const std::size_t n = co_await c.sock.async_read_some(
      c.buffer.prepare(beast::read_size(c.buffer, kReadChunk)), asio::redirect_error(kAwait, ec));
  c.buffer.commit(n);
  co_return ec;
}

// Waits for the first bytes of the next request, for as long as the client
// keeps the connection idle. False when it closed the connection instead.
asio::awaitable<bool> awaitRequest(Conn& c) {
  if (c.buffer.size() > 0) co_return true;  // pipelined behind the last one
  // What a large request left behind is not kept through the idle time.
  if (c.buffer.capacity() > kIdleBufferLimit) c.buffer.shrink_to_fit();
  co_return !co_await readMore(c);
}

// The handlers never read bodies: a small one is read and dropped so that the
// connection can carry the next request; after a large one, or one the client
// waits to be asked for (Expect), the connection closes after the answer. A
// chunk-size line (with its extensions) or a trailer longer than the framing
// limit is refused.
asio::awaitable<error_code> drainBody(Conn& c, Parser& parser, bool& keepAlive) {
  auto& msg = parser.get();
  if (msg.find(bhttp::field::expect) != msg.end()) {
    keepAlive = false;
    co_return error_code{};
  }
  // Dropped bytes land here; only this thread drains.
  thread_local char scratch[16384];
  parser.eager(true);
  std::size_t drained = 0;
  for (;;) {
    msg.body().data = scratch;
    msg.body().size = sizeof scratch;
    error_code ec;
    const std::size_t used = parser.put(c.buffer.data(), ec);
    c.buffer.consume(used);
    drained += sizeof scratch - msg.body().size;
    if (parser.is_done()) co_return error_code{};
    if (drained > kBodyDrainLimit) {
      keepAlive = false;
      co_return error_code{};
    }
    if (ec == bhttp::error::need_buffer || (!ec && used > 0)) continue;
    if (ec && ec != bhttp::error::need_more) co_return ec;
    // What is left is the start of a line that the parser takes only whole.
    if (c.buffer.size() >= kFramingLimit) co_return bhttp::error::buffer_overflow;
    ec = co_await readMore(c);
    if (ec == asio::error::eof) {
      parser.put_eof(ec);
      if (!ec) co_return error_code{};
      co_return bhttp::error::partial_message;
    }
    if (ec) co_return ec;
  }
}

// Reads until the parser has the whole header (it then holds the rest of
// what was read: a body, the next requests), counting the request line and
// header block as a whole against the header limit.
asio::awaitable<error_code> readHeader(Conn& c, Parser& parser) {
  std::size_t taken = 0;
  for (;;) {
    error_code ec;
    c.buffer.consume(putHeader(parser, c.buffer.data(), kHeaderLimit, taken, ec));
    if (ec != bhttp::error::need_more) co_return ec;
    ec = co_await readMore(c);
    if (ec == asio::error::eof) co_return bhttp::error::partial_message;
    if (ec) co_return ec;
  }
}

// Reads the next request. False when there is none: the client closed the
// connection, stalled, or sent something that is not HTTP or cannot be
// framed (answered here with 400, or 431 for an oversized header block).
// From its first byte, the request must be read within the request time
// limit.
asio::awaitable<bool> readRequest(Conn& c, Incoming& in) {
  if (!co_await awaitRequest(c)) co_return false;
  c.deadlineIn(c.cfg.options.requestTime);
  Parser parser;
  // No limit on the body. Not boost::none: Boost 1.74 compares the length
  // with the empty limit and refuses every request that has a body.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  error_code ec = co_await readHeader(c, parser);
  if (ec == bhttp::error::header_limit) {
    c.noDeadline();
    co_await writePlainError(c, 431, "431 Request Header Fields Too Large");
    co_return false;
  }
  if (!ec && unframedTransferCoding(parser.get())) ec = bhttp::error::bad_transfer_encoding;
  if (!ec) {
    in.keepAlive = parser.get().keep_alive();
    if (!parser.is_done()) ec = co_await drainBody(c, parser, in.keepAlive);
  }
  c.noDeadline();
  if (ec) {
    if (!clientLeft(ec)) co_await writePlainError(c, 400, "400 Bad Request");
    co_return false;
  }
  const auto& msg = parser.get();
  in.request.method = std::string(msg.method_string());
  in.request.target = std::string(msg.target());
  in.headers.host = headerValue(msg, "Host", in.headers.hostRepeated);
  in.headers.origin = headerValue(msg, "Origin", in.headers.originRepeated);
  for (auto [site, end] = msg.equal_range("Sec-Fetch-Site"); site != end; ++site) {
    if (!in.headers.fetchSite) {
      in.headers.fetchSite = std::string(site->value());
    } else {
      in.headers.laterFetchSites.emplace_back(site->value());
    }
  }
  co_return true;
}

// Runs the handler (on a worker). False when it failed: the fault is logged
// and the connection closes without an answer.
bool runHandler(const ConnectionSettings& s, ResponseWriter& w, const Request& r,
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

// Runs `call` on a worker and resumes the coroutine on its own thread with
// what it returned; false as well when no worker could take it.
template <class Call>
asio::awaitable<bool> onWorker(Workers& workers, Call call) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(bool)>(
      [&workers, call = std::move(call)](auto handler) mutable {
        auto done = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [done](bool ok) {
          auto ex = asio::get_associated_executor(*done);
          asio::post(ex, [done, ok] { (*done)(ok); });
        };
        if (!workers.run([call = std::move(call), resume]() mutable { resume(call()); })) {
          resume(false);
        }
      },
      kAwait);
}

// Hands the request to the handler and waits for its answer, while the I/O
// thread serves other connections; one that the handler answers at once is
// answered right here.
asio::awaitable<bool> dispatch(Conn& c, ResponseWriter& w, const Request& r) {
  if (c.cfg.options.answersAtOnce && c.cfg.options.answersAtOnce(r)) {
    co_return runHandler(c.cfg, w, r, c.remote);
  }
  co_return co_await onWorker(c.cfg.workers, [&] { return runHandler(c.cfg, w, r, c.remote); });
}

}  // namespace

asio::awaitable<void> serveConnection(tcp::socket sock, const ConnectionSettings& settings,
                                      StallWatch& watch) {
  Conn c(std::move(sock), settings, watch);
  for (;;) {
    Incoming in;
    if (!co_await readRequest(c, in)) break;
    ResponseWriter w;
    const Verdict verdict = screen(in.request, in.headers, settings.hostPort);
    if (verdict == Verdict::BadTarget || verdict == Verdict::BadHeaders) {
      co_await writePlainError(c, 400, "400 Bad Request");
      break;
    }
    if (verdict == Verdict::Forbidden) {
      w.writeHeader(403);
    } else if (verdict == Verdict::ServerOptions) {
      w.writeHeader(200);
    } else if (!co_await dispatch(c, w, in.request)) {
      w.answerLeft();
      break;
    }
    const bool head = in.request.method == "HEAD";
    const bool written = co_await writeResponse(c, w, head, in.keepAlive);
    w.answerLeft();
    if (!written || !in.keepAlive) break;
  }
}

}  // namespace zemvora::http
