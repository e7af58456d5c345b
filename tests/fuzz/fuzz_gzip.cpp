// Reading stored gzip blocks. Arbitrary bytes are read and compared with
// zlib's own gzip decoder, member by member; and data compressed here into
// one to three members, with the optional header fields, reads back whole.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/assets/gzip.hpp"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_gzip: %s\n", what);
    std::abort();
  }
}

// Every member in turn through zlib's gzip mode; nothing for bad data.
std::optional<std::string> zlibRead(const std::string& in) {
  if (in.empty()) return std::nullopt;
  std::string out;
  size_t pos = 0;
  while (pos < in.size()) {
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + pos));
    zs.avail_in = static_cast<uInt>(in.size() - pos);
    int rc = Z_OK;
    char buf[16384];
    while (rc == Z_OK) {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      rc = inflate(&zs, Z_NO_FLUSH);
      out.append(buf, sizeof buf - zs.avail_out);
      if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
    }
    pos = static_cast<size_t>(reinterpret_cast<const char*>(zs.next_in) - in.data());
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::nullopt;
  }
  return out;
}

void putLe(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

std::string member(const std::string& data, unsigned char flags, int level) {
  std::string out = {'\x1f', '\x8b', '\x08', static_cast<char>(flags), 0, 0, 0, 0, 0, '\xff'};
  if (flags & 0x04) {
    putLe(out, 3, 2);
    out += "abc";
  }
  if (flags & 0x08) out += std::string("name", 5);
  if (flags & 0x10) out += std::string("comment", 8);
  if (flags & 0x02) {
    putLe(out,
          static_cast<std::uint32_t>(
              crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()))) &
              0xffff,
          2);
  }
  z_stream zs{};
  deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string buf(deflateBound(&zs, data.size()) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(buf.data());
  zs.avail_out = static_cast<uInt>(buf.size());
  check(deflate(&zs, Z_FINISH) == Z_STREAM_END, "deflate");
  buf.resize(zs.total_out);
  deflateEnd(&zs);
  out += buf;
  putLe(out,
        static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))),
        4);
  putLe(out, static_cast<std::uint32_t>(data.size()), 4);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  const std::string in(reinterpret_cast<const char*>(data), size);

  // Arbitrary bytes: the same verdict and bytes as zlib.
  zemvora::Result<std::string> got = zemvora::bindataRead(in, "fuzz");
  std::optional<std::string> want = zlibRead(in);
  check(got.err.has_value() == !want.has_value(), "accepts what zlib accepts");
  if (want) check(got.value == *want, "same bytes as zlib");
  if (got.err) {
    check(got.value.empty(), "no bytes with an error");
    check(got.err->rfind("Read \"fuzz\": ", 0) == 0, "error text names the block");
  }

  // Round trip: the input after its first two bytes, in up to three members.
  if (size >= 2) {
    const std::string payload = in.substr(2);
    const int members = 1 + data[0] % 3;
    std::string block;
    size_t done = 0;
    for (int m = 0; m < members; ++m) {
      const size_t take = m + 1 == members ? payload.size() - done : (payload.size() - done) / 2;
      block += member(payload.substr(done, take), static_cast<unsigned char>(data[1] & 0x1e),
                      data[0] % 10);
      done += take;
    }
    zemvora::Result<std::string> back = zemvora::bindataRead(block, "fuzz");
    check(!back.err, "own block is read");
    check(back.value == payload, "own block reads back whole");
    // One member cut short anywhere is refused.
    const size_t cut = data[1] % block.size();
    if (members == 1)
      check(zemvora::bindataRead(block.substr(0, cut), "fuzz").err.has_value(),
            "cut block refused");
  }
  return 0;
}
