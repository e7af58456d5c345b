// The standard log: standard error, every line prefixed by the local date and
// time as "YYYY/MM/DD HH:MM:SS ".
#pragma once

#include <string>
#include <string_view>

namespace zemvora {

std::string logPrefix();
void logLine(std::string_view message);

// Writes one line to standard output and flushes it; failures are ignored.
void printLine(std::string_view line);

}  // namespace zemvora
