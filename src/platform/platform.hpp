// Small platform services, one implementation file per platform.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemvora::platform {

// The user's temporary-files directory, absolute, without a trailing
// separator (unless it is a root). Empty if there is none.
std::string tempDir();

// Joins a directory and a file name with the platform's separator.
std::string joinPath(std::string_view dir, std::string_view name);

enum class MakeDirResult { Created, Exists, Failed };
// Makes a directory that only the current user can enter.
MakeDirResult makePrivateDir(const std::string& path);

// Creates (or empties) a file and writes `bytes`; `executable` marks a
// program. False when the file could not be written in full.
bool writeFile(const std::string& path, std::string_view bytes, bool executable);

// Removes a directory and everything in it, as far as possible.
void removeTree(const std::string& path);

// The adb files that staging writes out, in order: {file name, executable}.
struct StagedFile {
  const char* name;
  bool executable;
};
std::vector<StagedFile> stagedAdbFiles();

// Calls `onQuit` (from a thread of its own) when the user asks the process to
// end from outside the window: Ctrl+C or a termination request. Call before
// any other thread starts.
void onQuitRequest(std::function<void()> onQuit);

// Ends the process at once with `status`, without running destructors that
// other threads might still use. Standard output is flushed first.
[[noreturn]] void exitNow(int status);

}  // namespace zemvora::platform

namespace zemvora::platform {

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
