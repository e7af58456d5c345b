#include "core/phone/component_name.hpp"

#include <cstddef>

namespace zemvora {
namespace {

constexpr std::size_t kLongestPackage = 255;

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const std::size_t first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

}  // namespace

bool isPackageName(std::string_view text) {
  if (text.empty() || text.size() > kLongestPackage) return false;
  bool segmentStart = true;
  for (char c : text) {
    if (c == '.') {
      if (segmentStart) return false;  // an empty segment
      segmentStart = true;
    } else if (segmentStart) {
      if (!isLetter(c)) return false;
      segmentStart = false;
    } else if (!isLetter(c) && !isDigit(c) && c != '_') {
      return false;
    }
  }
  return !segmentStart;  // not ending in "."
}

std::string packageOfComponent(std::string_view text) {
  std::string_view component = trimmed(text);
  constexpr std::string_view kInfo = "ComponentInfo{";
  if (component.substr(0, kInfo.size()) == kInfo) {
    component.remove_prefix(kInfo.size());
    if (!component.empty() && component.back() == '}') component.remove_suffix(1);
  }
  const std::size_t slash = component.find('/');
  if (slash == std::string_view::npos || slash + 1 == component.size()) return {};
  const std::string_view package = component.substr(0, slash);
  return isPackageName(package) ? std::string(package) : std::string();
}

}  // namespace zemvora
