/*
 * Checks how appendJsonString turns raw bytes into a quoted JSON string: what is escaped, what
 * passes through unchanged, and what malformed UTF-8 becomes. A table runs the rules through
 * jsonString, which starts from an empty buffer. Two further tests cover a buffer that already
 * holds text and a sweep over the 256 single-byte inputs.
 */
#include "core/text/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zemvora {
namespace {

std::string jsonString(std::string_view s) {
  std::string out;
  appendJsonString(out, s);
  return out;
}

struct EscapeCase {
  const char* what;
  std::string input;
  std::string expected;  // without the surrounding quotes
};

TEST(JsonString, EscapesByRule) {
  using namespace std::string_literals;
  const EscapeCase cases[] = {
      {"empty", "", ""},
      {"plain ascii", "0123456789ABCDEF", "0123456789ABCDEF"},
      {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
      {"named controls", "\n\r\t", "\\n\\r\\t"},
      {"other controls", "\x01\x08\x0b\x0c\x1b\x1f", "\\u0001\\u0008\\u000b\\u000c\\u001b\\u001f"},
      {"nul byte", "a\0b"s, "a\\u0000b"},
      {"html characters", "<a&b>", "\\u003ca\\u0026b\\u003e"},
      {"space and del stay", " \x7f~", " \x7f~"},
      {"two-byte char", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"hebrew", "\xD7\x9E\xD7\x92\xD7\x93\xD7\x99\xD7\xA8",
       "\xD7\x9E\xD7\x92\xD7\x93\xD7\x99\xD7\xA8"},
      {"four-byte char", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"replacement char itself stays raw", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"line and paragraph separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "a\\u2028b\\u2029"},
      {"neighbours of the separators stay", "\xE2\x80\xA7\xE2\x80\xAA", "\xE2\x80\xA7\xE2\x80\xAA"},
      {"stray continuation byte", "a\x80z", "a\\ufffdz"},
      {"invalid lead bytes", "\xC0\xC1\xF5\xFF", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"overlong two-byte slash", "\xC0\xAF", "\\ufffd\\ufffd"},
      {"overlong three-byte", "\xE0\x80\xAF", "\\ufffd\\ufffd\\ufffd"},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"surrogate", "\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},
      {"last before surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"cut short at the end", "x\xE2\x82", "x\\ufffd\\ufffd"},
      {"cut short by ascii", "\xE2\x82<", "\\ufffd\\ufffd\\u003c"},
      {"cut short by a valid char", "\xF0\x9F\xC3\xA9", "\\ufffd\\ufffd\xC3\xA9"},
      {"bad byte before separator", "\xFF\xE2\x80\xA8", "\\ufffd\\u2028"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The table holds the text without quotes, so both are added here; the empty input expects
    // just the two quotes.
    EXPECT_EQ(jsonString(c.input), "\"" + c.expected + "\"");
  }
}

TEST(JsonString, AppendsToExistingText) {
  // The object stays unclosed because only the string value is appended; clearing or assigning the
  // buffer would lose this prefix.
  std::string out = "{\"k\":";
  appendJsonString(out, "v");
  EXPECT_EQ(out, "{\"k\":\"v\"");
}

TEST(JsonString, EveryByteValueGivesValidAsciiOrUtf8) {
  // Each single byte on its own: ASCII controls are escaped, every
  // non-ASCII byte alone is invalid UTF-8 and must become one \ufffd.
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    // The count-and-character constructor makes b = 0 a one-byte string holding NUL, not an empty
    // string.
    const std::string out = jsonString(std::string(1, static_cast<char>(b)));
    if (b >= 0x80) {
      EXPECT_EQ(out, "\"\\ufffd\"");
    } else {
      for (char c : out) {
        EXPECT_GE(static_cast<unsigned char>(c), 0x20);
        EXPECT_NE(c, '<');
        EXPECT_NE(c, '>');
        EXPECT_NE(c, '&');
      }
    }
  }
}

}  // namespace
}  // namespace zemvora
