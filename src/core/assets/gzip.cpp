#include "core/assets/gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/text/quote.hpp"

namespace zemvora {

namespace {

constexpr unsigned char kFlagHcrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10;
constexpr unsigned char kFlagReserved = 0xe0;

std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Reads one gzip member header starting at `pos`; on success moves `pos` past
// it. Returns an error text or nothing.
std::optional<std::string> readHeader(std::string_view in, size_t& pos) {
  const auto* d = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size(), p = pos;
  if (p == n) return "EOF";
  if (n - p < 10) return "unexpected EOF";
  if (d[p] != 0x1f || d[p + 1] != 0x8b || d[p + 2] != 8 || (d[p + 3] & kFlagReserved) != 0)
    return "gzip: invalid header";
  const unsigned char flags = d[p + 3];
  p += 10;
  if (flags & kFlagExtra) {
    if (n - p < 2) return "unexpected EOF";
    size_t len = static_cast<size_t>(d[p]) | static_cast<size_t>(d[p + 1]) << 8;
    p += 2;
    if (n - p < len) return "unexpected EOF";
    p += len;
  }
  for (unsigned char f : {kFlagName, kFlagComment}) {
    if (!(flags & f)) continue;
    const void* nul = std::memchr(d + p, 0, n - p);
    if (nul == nullptr) return "unexpected EOF";
    p = static_cast<size_t>(static_cast<const unsigned char*>(nul) - d) + 1;
  }
  if (flags & kFlagHcrc) {
    if (n - p < 2) return "unexpected EOF";
    auto want = static_cast<std::uint16_t>(crc32(0, d + pos, static_cast<uInt>(p - pos)) & 0xffff);
    auto got = static_cast<std::uint16_t>(d[p] | d[p + 1] << 8);
    if (want != got) return "gzip: invalid header";
    p += 2;
  }
  pos = p;
  return std::nullopt;
}

}  // namespace

Result<std::string> bindataRead(std::string_view data, std::string_view name) {
  auto fail = [&](const std::string& why) {
    return Result<std::string>{{}, "Read " + quoteText(name) + ": " + why};
  };

  // Opening the decoder reads and checks the first header at once.
  size_t pos = 0;
  if (auto err = readHeader(data, pos)) return fail(*err);

  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return fail("flate: cannot start the decoder");

  std::string out;
  // The trailer's length field is a hint for the first allocation only. A
  // damaged block may claim anything, so the hint is not believed beyond
  // what deflate can give from this many bytes (at most 1032 to 1).
  if (data.size() >= 4) {
    const std::uint64_t hint =
        le32(reinterpret_cast<const unsigned char*>(data.data() + data.size() - 4));
    const std::uint64_t most = static_cast<std::uint64_t>(data.size()) * 1032;
    out.reserve(static_cast<size_t>(std::min<std::uint64_t>({hint, most, 64u << 20})));
  }

  std::optional<std::string> readErr;
  const auto* d = reinterpret_cast<const unsigned char*>(data.data());
  while (!readErr) {
    // One member: raw deflate data, then CRC-32 and length.
    const size_t start = out.size();
    zs.next_in = const_cast<Bytef*>(d + pos);
    zs.avail_in = static_cast<uInt>(data.size() - pos);
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      if (out.capacity() - out.size() < 16384)
        out.reserve(std::max<size_t>(out.capacity() * 2, 65536));
      size_t have = out.size();
      out.resize(out.capacity());
      zs.next_out = reinterpret_cast<Bytef*>(out.data() + have);
      zs.avail_out = static_cast<uInt>(out.size() - have);
      rc = inflate(&zs, Z_NO_FLUSH);
      out.resize(out.size() - zs.avail_out);
      if (rc == Z_STREAM_END) break;
      if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
        readErr = "unexpected EOF";
        break;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        readErr = std::string("flate: corrupt input (") + (zs.msg ? zs.msg : "bad data") + ")";
        break;
      }
    }
    if (readErr) break;
    pos = static_cast<size_t>(zs.next_in - d);
    if (data.size() - pos < 8) {
      readErr = "unexpected EOF";
      break;
    }
    const size_t len = out.size() - start;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(len)));
    if (le32(d + pos) != crc ||
        le32(d + pos + 4) != static_cast<std::uint32_t>(len & 0xffffffffu)) {
      readErr = "gzip: invalid checksum";
      break;
    }
    pos += 8;
    // Further members may follow; the end of the data ends the stream.
    if (pos == data.size()) break;
    if (auto err = readHeader(data, pos)) {
      readErr = err;
      break;
    }
    inflateReset(&zs);
  }

  // Close the decoder whether or not inflation worked.
  const int closeRc = inflateEnd(&zs);
  if (readErr) return fail(*readErr);
  if (closeRc != Z_OK)
    return Result<std::string>{{}, std::string("flate: closing the decoder failed")};
  return Result<std::string>{std::move(out), std::nullopt};
}

}  // namespace zemvora
