// Windows broken-down time.
#include "platform/time.hpp"

namespace zemvora::platform {

std::tm localTime(std::time_t t) {
  std::tm tm{};
  // Microsoft's localtime_s takes the result first, unlike C11's, and fills the caller's own
  // struct.
  localtime_s(&tm, &t);
  return tm;
}

std::tm utcTime(std::time_t t) {
  std::tm tm{};
  gmtime_s(&tm, &t);
  return tm;
}

}  // namespace zemvora::platform
