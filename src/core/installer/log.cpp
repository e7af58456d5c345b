/*
 * Builds each line in full before taking the one lock that both output streams share, so that
 * lines from different threads do not mix.
 */
#include "core/installer/log.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/time.hpp"

namespace zemvora {

namespace {
std::mutex& outputLock() {
  static std::mutex m;
  return m;
}
}  // namespace

std::string logPrefix() {
  const std::tm tm = platform::localTime(std::time(nullptr));
  // With a four-digit year the prefix is 20 characters, which fits along with its terminating
  // zero.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

void logLine(std::string_view message) {
  std::string line = logPrefix();
  line.append(message);
  // A message that already ends in a line feed gets no second one.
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
