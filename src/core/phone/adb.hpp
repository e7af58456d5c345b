// Running the staged adb client against the phone chosen on the page.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace zemvora {

// Runs adb with `args`; when a phone is selected, "-s" and its serial go in
// front. At most 16 clients run at once: a run waits for its turn
// (core/phone/adb_turns.hpp), then blocks until adb has ended, or until
// `timeLimit` has passed: then adb is killed and the run fails with an empty
// value. Safe from any thread.
// The value is standard output, as bytes (the first MiB of it; the rest is
// read and dropped); the error is set when adb could not start, did not exit
// 0 or ran out of time, and after endAdbRuns().
Result<std::string> adb(const std::vector<std::string>& args, std::chrono::milliseconds timeLimit);

// How much of a run's standard output is kept.
inline constexpr std::size_t kMaxAdbOutput = 1 << 20;

// For shutdown: kills every run in flight (their calls return with an error)
// and makes every run still waiting for its turn, and every later one, fail
// without starting adb.
void endAdbRuns();

}  // namespace zemvora
