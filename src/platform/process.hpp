// The adb client as a child process: which files make it up on this platform,
// and one run of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zemvora::platform {

// The adb files that staging writes out, in order: {file name, executable}.
struct StagedFile {
  const char* name;
  bool executable;
};
std::vector<StagedFile> stagedAdbFiles();

// What a run of the staged adb client gave: everything it wrote on standard
// output, and an error text when it could not be started or did not end with
// exit status 0.
struct RunResult {
  std::string output;
  std::optional<std::string> err;
};

// Runs the adb client staged in `dir` with `args` (argv[1..]); standard input
// is the null device, standard error is read and dropped, no time limit.
RunResult runAdbIn(const std::string& dir, const std::vector<std::string>& args);

}  // namespace zemvora::platform
