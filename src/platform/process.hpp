// The adb client as a child process: which files make it up on this platform,
// and one run of it.
#pragma once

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

// Runs the adb client staged in `dir` with `args` (argv[1..]); standard input
// is the null device, standard error is read and dropped, no time limit. The
// value is everything it wrote on standard output; the error is set when it
// could not be started or did not end with exit status 0.
Result<std::string> runAdbIn(const std::string& dir, const std::vector<std::string>& args);

}  // namespace zemvora::platform
