// Percent-decoding and query lookup. Decoding is checked against its
// definition (which texts are undecodable, and the bytes it gives back);
// lookup is checked by building a query from known pairs, encoding them in
// every allowed way, and asking for each key.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/text/query.hpp"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_query: %s\n", what);
    std::abort();
  }
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Encodes `s` for a query: escapes are chosen by the fuzzer's bits, but every
// byte that would change the meaning (% & ; = + and, for keys, nothing else)
// is always escaped.
std::string encode(const std::string& s, const uint8_t*& bits, const uint8_t* end) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    const bool mustEscape = c == '%' || c == '&' || c == ';' || c == '=' || c == '+';
    const uint8_t b = bits < end ? *bits++ : 0;
    if (c == ' ' && (b & 1)) {
      out += '+';
    } else if (mustEscape || (b & 2)) {
      out += '%';
      out += (b & 4) ? static_cast<char>(std::toupper(hex[c >> 4])) : hex[c >> 4];
      out += (b & 4) ? static_cast<char>(std::toupper(hex[c & 15])) : hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // percentDecode against its definition.
  for (bool plus : {false, true}) {
    auto decoded = zemvora::percentDecode(text, plus);
    bool decodable = true;
    std::string want;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%') {
        if (i + 2 >= text.size()) {
          decodable = false;
          break;
        }
        if (!isHex(text[i + 1]) || !isHex(text[i + 2])) {
          decodable = false;
          break;
        }
        want += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        want += plus && text[i] == '+' ? ' ' : text[i];
      }
    }
    check(decoded.has_value() == decodable, "decodable or not");
    if (decoded) check(*decoded == want, "decoded bytes");
  }

  // queryValue: pairs from the input (split at NUL: key, value, key, value
  // ...), encoded with fuzzer-chosen escapes and separators, plus a pair with
  // a broken escape that must be skipped.
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      words.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (words.size() < 2) return 0;
  const uint8_t* bits = data;
  const uint8_t* end = data + size;
  std::map<std::string, std::string> first;
  std::string query;
  for (size_t i = 0; i + 1 < words.size(); i += 2) {
    const std::string& key = words[i];
    const std::string& value = words[i + 1];
    const uint8_t b = bits < end ? *bits++ : 0;
    if (!query.empty() || (b & 8)) query += (b & 1) ? ';' : '&';
    if (b & 16) query += "&";                                   // an empty pair
    if (b & 32) query += encode(key, bits, end) + "=%G" + "&";  // undecodable: skipped
    query += encode(key, bits, end);
    // A pair that would be empty is skipped by the lookup: keep its "=".
    if (!value.empty() || key.empty() || (b & 2)) query += "=" + encode(value, bits, end);
    first.emplace(key, value);
  }
  for (auto& [key, value] : first) {
    check(zemvora::queryValue(query, key) == value, "value of a key");
  }
  return 0;
}
