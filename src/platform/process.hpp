// The adb client as a child process: which files make it up on this platform,
// and runs of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace zemvora::platform {

// The adb files that staging writes out, in order: {file name, executable}.
struct StagedFile {
  const char* name;
  bool executable;
};
std::vector<StagedFile> stagedAdbFiles();

// The bounds of one run.
struct RunLimits {
  // How long the client may take. After that it is killed, together with the
  // processes it started that stayed with it (POSIX: its process group;
  // Windows: its job object). adb's server leaves its client's group or job
  // when it starts, so it stays and serves the next runs.
  std::chrono::milliseconds timeLimit{0};
  // How much of standard output is kept; the rest is read and dropped, so the
  // client never waits on a full pipe and memory stays bounded.
  std::size_t maxOutput = 0;
  // Likewise for standard error, in a run that asks for it (finish()'s
  // `errorOutput`); other runs read it and drop it all.
  std::size_t maxErrorOutput = 0;
};

// One run of the adb client staged in a directory, as a child process of its
// own: standard input is the null device, standard output and standard error
// are pipes, the working directory and environment are the process's own.
// The constructor starts it and finish() waits for it; kill() may be called
// from any thread, any number of times, as long as the object exists.
class AdbRun {
 public:
  // Starts the client staged in `dir` with `args` (argv[1..]). When there is
  // no client to run or it cannot be started, startError() says why and
  // finish() fails at once with that error and no output.
  AdbRun(const std::string& dir, const std::vector<std::string>& args);
  // Kills the client if it still runs, and releases it.
  ~AdbRun();
  AdbRun(const AdbRun&) = delete;
  AdbRun& operator=(const AdbRun&) = delete;

  const std::optional<std::string>& startError() const;

  // Reads both pipes until the client has ended and both are closed, for at
  // most limits.timeLimit. The value is what the client wrote on standard
  // output, up to limits.maxOutput bytes; what it wrote on standard error
  // goes, up to limits.maxErrorOutput bytes, to `errorOutput` when that is
  // given (which is emptied first), and is dropped otherwise. The error is
  // set when it did not end with exit status 0, when reading failed, or when
  // it ran out of time: then it has been killed and the value (and
  // `errorOutput`) is empty, since its output is incomplete. Call once.
  Result<std::string> finish(const RunLimits& limits, std::string* errorOutput = nullptr);

  // Kills the client and the processes that stayed with it, now.
  void kill();

 private:
  // The platform's parts of finish(). readOutput reads both pipes until the
  // client has ended and closed them, or until `deadline` (false then),
  // keeping up to `limits.maxOutput` bytes of standard output in `out` and,
  // when `errorOutput` is given, up to `limits.maxErrorOutput` bytes of
  // standard error in it; `readOk` turns false when reading failed. awaitEnd then closes our ends
  // of the pipes, waits for the client to end and says what went wrong: "exit status N", the
  // signal, or why waiting failed; nullopt after status 0.
  bool readOutput(std::chrono::steady_clock::time_point deadline, const RunLimits& limits,
                  std::string& out, std::string* errorOutput, bool& readOk);
  std::optional<std::string> awaitEnd();

  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool finished_ = false;  // finish() was called
};

// One whole run: starts the client and finishes it.
inline Result<std::string> runAdbIn(const std::string& dir, const std::vector<std::string>& args,
                                    const RunLimits& limits, std::string* errorOutput = nullptr) {
  AdbRun run(dir, args);
  return run.finish(limits, errorOutput);
}

}  // namespace zemvora::platform
