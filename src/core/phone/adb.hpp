// Running the staged adb client against one phone.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace zemvora {

// Runs adb with `args` on the phone `serial`: "-s" and the serial go in
// front, or nothing when it is empty (adb then picks its only phone, and
// fails when there are several). At most 16 clients run at once: a run waits
// for its turn (core/phone/adb_turns.hpp), then blocks until adb has ended,
// or until `timeLimit` has passed: then adb is killed and the run fails with
// an empty value. Safe from any thread. The value is standard output, as
// bytes (the first MiB of it; the rest is read and dropped); the error is set
// when adb could not start, did not exit 0 or ran out of time, and after
// endAdbRuns(). Standard error is read and dropped, unless `standardError` is
// given: then it receives the first 64 KiB of it (and is emptied first;
// empty, like the value, when the run ran out of time or did not start).
Result<std::string> adbOn(const std::string& serial, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeLimit,
                          std::string* standardError = nullptr);

// adbOn() with the serial of selectedDevice as it is at the call: for the
// commands that go to whichever phone is selected when they are sent.
Result<std::string> adb(const std::vector<std::string>& args, std::chrono::milliseconds timeLimit);

// How much of a run's standard output is kept.
inline constexpr std::size_t kMaxAdbOutput = 1 << 20;

// How much of a run's standard error is kept, when the caller asks for it.
inline constexpr std::size_t kMaxAdbErrorOutput = 64 << 10;

// For shutdown: kills every run in flight (their calls return with an error)
// and makes every run still waiting for its turn, and every later one, fail
// without starting adb.
void endAdbRuns();

}  // namespace zemvora
