// Calendar time broken down in the local time zone and in UTC, safe to call
// from any thread.
#pragma once

#include <ctime>

namespace zemvora::platform {

std::tm localTime(std::time_t t);
std::tm utcTime(std::time_t t);

}  // namespace zemvora::platform
