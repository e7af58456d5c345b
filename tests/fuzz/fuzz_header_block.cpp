// The whole-block header count: however the bytes of a request are cut into
// reads, its request line and header block are taken or not alike, and
// alike long; a block taken is no longer than the limit, and the parser
// never holds more fields than the limit has room for.
//
// Input: a byte for the limit, two for the sizes of the reads (taken in
// turn), then the request's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "core/http/header_block.hpp"

namespace {

namespace bhttp = boost::beast::http;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_header_block: %s\n", what);
    std::abort();
  }
}

struct Outcome {
  bool done = false;
  bool tooLarge = false;
  std::size_t taken = 0;
  std::size_t fields = 0;
  std::string method, target;
};

// Feeds `bytes` in reads of the given sizes, in turn, as a connection does.
Outcome feed(const std::string& bytes, const std::vector<std::size_t>& reads, std::size_t limit) {
  zemvora::http::RequestParser parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  Outcome out;
  boost::system::error_code ec;
  std::string buffer;
  std::size_t at = 0;
  for (std::size_t k = 0;; ++k) {
    buffer.erase(
        0, zemvora::http::putHeader(parser, boost::asio::buffer(buffer), limit, out.taken, ec));
    if (ec != bhttp::error::need_more || at == bytes.size()) break;
    const std::size_t n = std::min(reads[k % reads.size()], bytes.size() - at);
    buffer.append(bytes, at, n);
    at += n;
  }
  out.done = !ec;
  out.tooLarge = ec == bhttp::error::header_limit;
  out.fields = static_cast<std::size_t>(std::distance(parser.get().begin(), parser.get().end()));
  if (out.done) {
    out.method = std::string(parser.get().method_string());
    out.target = std::string(parser.get().target());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const std::size_t limit = 16 + std::size_t{data[0]} * 4;
  const std::vector<std::size_t> reads = {1u + data[1], 1u + data[2]};
  const std::string bytes(reinterpret_cast<const char*>(data) + 3, size - 3);

  const Outcome whole = feed(bytes, {bytes.size() + 1}, limit);
  for (const Outcome& o : {feed(bytes, reads, limit), feed(bytes, {1}, limit), whole}) {
    check(o.done == whole.done, "taken by one way of reading, not by another");
    if (o.done) {
      check(o.taken == whole.taken, "a block of another length");
      check(o.method == whole.method && o.target == whole.target, "another request line");
      check(o.taken <= limit, "a block past the limit taken");
    } else if (o.tooLarge) {
      check(o.taken <= limit, "more than the limit given to the parser");
    }
    // A field takes three bytes at the least: a name, a colon and a line end.
    check(o.fields <= limit / 3, "more fields held than the limit has room for");
  }
  return 0;
}
