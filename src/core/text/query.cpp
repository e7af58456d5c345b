#include "core/text/query.hpp"

#include <cstddef>

namespace zemvora {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (text.size() - i < 3) return std::nullopt;
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string queryValue(std::string_view rawQuery, std::string_view key) {
  std::size_t start = 0;
  while (start <= rawQuery.size()) {
    std::size_t end = rawQuery.find_first_of("&;", start);
    if (end == std::string_view::npos) end = rawQuery.size();
    const std::string_view pair = rawQuery.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;

    const std::size_t equals = pair.find('=');
    const std::string_view rawKey = pair.substr(0, equals);
    const std::string_view rawValue =
        equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1);
    const auto decodedKey = percentDecode(rawKey, true);
    const auto decodedValue = percentDecode(rawValue, true);
    if (!decodedKey || !decodedValue) continue;
    if (*decodedKey == key) return *decodedValue;
  }
  return {};
}

}  // namespace zemvora
