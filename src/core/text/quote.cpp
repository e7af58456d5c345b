/*
 * Builds the result in one pass over the bytes: ASCII goes through a switch, anything else is
 * measured by utf8SequenceLength and then decoded by utf8CodePoint, and each branch moves the
 * index past what it consumed.
 */
#include "core/text/quote.hpp"

#include <cstdint>
#include <cstdio>

#include "core/text/utf8.hpp"

namespace zemvora {

std::string quoteText(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  auto hex = [&](const char* fmt, unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, fmt, v);
    out += buf;
  };
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            hex("\\x%02x", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Multi-byte UTF-8: copy valid printable sequences, escape the rest.
    const size_t len = utf8SequenceLength(s, i);
    // Only the one byte is consumed, so decoding resumes at the next: E2 82 41 gives \xe2\x82A,
    // and the 'A' survives.
    if (len == 0) {
      hex("\\x%02x", c);
      ++i;
      continue;
    }
    const std::uint32_t cp = utf8CodePoint(s, i, len);
    if (cp < 0xa0 || cp == 0xad || cp == 0x2028 || cp == 0x2029 || cp == 0xfeff) {
      hex("\\u%04x", cp);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out + "\"";
}

}  // namespace zemvora
