// Level parsing against the C library's strtoll (which saturates the same
// way), and white-space trimming against a decoder of its own.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/phone/adb_output.hpp"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_api_level: %s\n", what);
    std::abort();
  }
}

std::int32_t referenceLevel(const std::string& t) {
  size_t i = t.empty() || (t[0] != '+' && t[0] != '-') ? 0 : 1;
  if (i == t.size()) return 0;
  for (size_t k = i; k < t.size(); ++k) {
    if (t[k] < '0' || t[k] > '9') return 0;
  }
  errno = 0;
  const long long v = std::strtoll(t.c_str(), nullptr, 10);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned long long>(v)));
}

// The code point at s[i] and its length; length 0 for a byte that does not
// start a well-formed sequence.
size_t decode(const std::string& s, size_t i, std::uint32_t& cp) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len;
  unsigned char lo = 0x80, hi = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
    cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    cp = c & 0x0f;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char cc = b(i + k);
    if (cc < (k == 1 ? lo : 0x80) || cc > (k == 1 ? hi : 0xbf)) return 0;
    cp = cp << 6 | (cc & 0x3f);
  }
  return len;
}

bool isWhite(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f ||
         cp == 0x205f || cp == 0x3000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check(zemvora::parseApiLevel(text) == referenceLevel(text), "level differs from strtoll");

  // Trimming: decode the text into characters; the result is what lies
  // between the first and the last character that is not white space.
  size_t first = text.size(), last = 0;  // byte range of the kept characters
  for (size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    size_t len = decode(text, i, cp);
    const bool white = len != 0 && isWhite(cp);
    if (len == 0) len = 1;  // an invalid byte counts as one character
    if (!white) {
      first = std::min(first, i);
      last = i + len;
    }
    i += len;
  }
  const std::string want = first >= last ? "" : text.substr(first, last - first);
  check(zemvora::trimSpace(text) == want, "trimmed text");
  return 0;
}
