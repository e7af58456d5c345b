#include "core/installer/log.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace zemvora {

namespace {
std::mutex& outputLock() {
  static std::mutex m;
  return m;
}
}  // namespace

std::string logPrefix() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#if defined(_WIN32)
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

void logLine(std::string_view message) {
  std::string line = logPrefix();
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard<std::mutex> lock(outputLock());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void printLine(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::lock_guard<std::mutex> lock(outputLock());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace zemvora
