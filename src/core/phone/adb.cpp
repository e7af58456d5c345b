#include "core/phone/adb.hpp"

#include <algorithm>
#include <mutex>

#include "core/phone/adb_turns.hpp"
#include "core/phone/state.hpp"
#include "platform/process.hpp"

namespace zemvora {

namespace {
const char* const kEndedError = "adb: the installer is shutting down";
}  // namespace

Result<std::string> adb(const std::vector<std::string>& args, std::chrono::milliseconds timeLimit) {
  return adbOn(selectionNow().Name, args, timeLimit);
}

Result<std::string> adbOn(const std::string& serial, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeLimit, std::string* standardError) {
  if (standardError != nullptr) standardError->clear();
  {
    std::lock_guard<std::mutex> lock(stateLock);
    if (adbRunsEnded) return {{}, kEndedError};
  }
  std::vector<std::string> full;
  if (!serial.empty()) {
    full.reserve(args.size() + 2);
    full.push_back("-s");
    full.push_back(serial);
  }
  full.insert(full.end(), args.begin(), args.end());

  // At most a few clients at once; the turn ends once this one is gone.
  AdbTurn turn(adbTurns());
  if (!turn.held()) return {{}, kEndedError};
  platform::AdbRun run(adbDir, full);
  {
    // Shutdown may have come while adb was starting; otherwise the run is
    // listed until it is over, so that shutdown can end it.
    std::lock_guard<std::mutex> lock(stateLock);
    if (adbRunsEnded) {
      run.kill();
    } else {
      liveAdbRuns.push_back(&run);
    }
  }
  Result<std::string> result =
      run.finish({timeLimit, kMaxAdbOutput, kMaxAdbErrorOutput}, standardError);
  {
    std::lock_guard<std::mutex> lock(stateLock);
    auto it = std::find(liveAdbRuns.begin(), liveAdbRuns.end(), &run);
    if (it != liveAdbRuns.end()) liveAdbRuns.erase(it);
  }
  return result;
}

void endAdbRuns() {
  {
    std::lock_guard<std::mutex> lock(stateLock);
    adbRunsEnded = true;
    // Killing only sends a signal (or ends a job): nothing here waits.
    for (platform::AdbRun* run : liveAdbRuns) run->kill();
  }
  // Runs still waiting for a turn fail without starting.
  adbTurns().close();
}

}  // namespace zemvora
