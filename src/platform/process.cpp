// The steps of an adb run that every platform shares: the time limit, and
// which failure a finished run reports. Reading and waiting are each
// platform's own (posix/process.cpp, win/process.cpp).
#include "platform/process.hpp"

#include <utility>

namespace zemvora::platform {

namespace {

std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

}  // namespace

Result<std::string> AdbRun::finish(const RunLimits& limits, std::string* errorOutput) {
  Result<std::string> result;
  if (errorOutput != nullptr) errorOutput->clear();
  if (startError()) {
    result.err = startError();
    return result;
  }
  if (finished_) {
    result.err = "adb run already finished";
    return result;
  }
  finished_ = true;

  bool readOk = true;
  const bool inTime = readOutput(std::chrono::steady_clock::now() + limits.timeLimit, limits,
                                 result.value, errorOutput, readOk);
  if (!inTime) {
    kill();
    result.value.clear();
    if (errorOutput != nullptr) errorOutput->clear();
    if (readOk) result.err = "killed: no end within " + durationText(limits.timeLimit);
  }
  // Awaited after a kill too: the client is gone when finish() returns.
  std::optional<std::string> ended = awaitEnd();
  if (result.err) return result;
  result.err = std::move(ended);
  if (!result.err && !readOk) result.err = "read |0: output could not be read";
  return result;
}

}  // namespace zemvora::platform
