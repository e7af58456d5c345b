#include "core/text/query.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zemvora {
namespace {

struct DecodeCase {
  const char* input;
  bool plusIsSpace;
  std::optional<std::string> expected;
};

TEST(PercentDecode, DecodesHexPairsAndOptionallyPlus) {
  using namespace std::string_literals;
  const DecodeCase cases[] = {
      {"", true, ""},
      {"plain", false, "plain"},
      {"A%20B", true, "A B"},
      {"A%20B", false, "A B"},
      {"x+y", true, "x y"},
      {"x+y", false, "x+y"},
      {"%2B", true, "+"},
      {"%2b%2F%3d", false, "+/="},
      {"%00%ff%FF", true, "\0\xff\xff"s},
      {"%D7%90", true, "\xD7\x90"},
      {"%25", true, "%"},
      {"%2525", true, "%25"},
      {"%", true, std::nullopt},
      {"abc%", true, std::nullopt},
      {"abc%4", true, std::nullopt},
      {"%4g", false, std::nullopt},
      {"%g4", false, std::nullopt},
      {"ok%20then%zz", true, std::nullopt},
      {"%%41", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + (c.plusIsSpace ? " (query)" : " (path)"));
    EXPECT_EQ(percentDecode(c.input, c.plusIsSpace), c.expected);
  }
}

struct QueryCase {
  const char* query;
  const char* key;
  std::string expected;
};

TEST(QueryValue, SplitsDecodesAndTakesFirst) {
  using namespace std::string_literals;
  const QueryCase cases[] = {
      {"device=0123456789ABCDEF&manufacturer=samsung", "device", "0123456789ABCDEF"},
      {"device=0123456789ABCDEF&manufacturer=samsung", "manufacturer", "samsung"},
      {"", "device", ""},
      {"device=A%20B&manufacturer=x+y", "device", "A B"},
      {"device=A%20B&manufacturer=x+y", "manufacturer", "x y"},
      // ";" separates pairs just like "&".
      {"device=A;manufacturer=samsung", "device", "A"},
      {"device=A;manufacturer=samsung", "manufacturer", "samsung"},
      // Empty pairs are skipped, wherever they stand.
      {"&&;device=A&;&", "device", "A"},
      // Split at the first "=" only.
      {"device=a=b=c", "device", "a=b=c"},
      // A pair without "=" has an empty value and still hides later ones.
      {"device&device=B", "device", ""},
      {"device=&device=B", "device", ""},
      // First of several wins.
      {"device=A&device=B", "device", "A"},
      // Keys are compared after decoding, and case matters.
      {"dev%69ce=A", "device", "A"},
      {"Device=A", "device", ""},
      {"device+=A&device=B", "device", "B"},
      {"device%20=A&device=B", "device", "B"},
      // A pair with a broken escape is skipped whole, in value or key,
      // so a later pair with the same key counts.
      {"device=A%2&device=B", "device", "B"},
      {"device=%zz", "device", ""},
      {"dev%ice=A&device=B", "device", "B"},
      {"x=%&device=B", "device", "B"},
      // A broken pair does not disturb other keys.
      {"device=%G0&manufacturer=m", "manufacturer", "m"},
      // Decoded bytes are taken as they are.
      {"device=%00%FF", "device", "\0\xff"s},
      // Empty key.
      {"=v&device=d", "", "v"},
      // No "?" handling here: the caller passes only the query part.
      {"?device=A", "device", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " / " + c.key);
    EXPECT_EQ(queryValue(c.query, c.key), c.expected);
  }
}

}  // namespace
}  // namespace zemvora
