// Files and directories: the temporary-files directory, the private staging
// directory, writing a file out and removing a tree.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zemvora::platform {

// The user's temporary-files directory, absolute, without a trailing
// separator (unless it is a root). Empty if there is none.
std::string tempDir();

// Joins a directory and a file name with the platform's separator.
std::string joinPath(std::string_view dir, std::string_view name);

// Makes the staging directory: one that only the current user can enter
// (POSIX), or that only SYSTEM and administrators may change, the user
// reading and running what it holds (Windows, where the installer runs
// elevated; the files made inside inherit that). The value is true when it
// was made, false (without an error) when the name is already taken.
Result<bool> makePrivateDir(const std::string& path);

// Creates (or empties) a file and writes `bytes`; `executable` marks a
// program. An error when the file could not be written in full.
Result<void> writeFile(const std::string& path, std::string_view bytes, bool executable);

// Removes a directory and everything in it, as far as possible; links are
// removed, not followed. The error names each entry that is left, and why
// (POSIX: an open that lacks a descriptor is tried again for a few seconds
// first). An empty path removes nothing.
Result<void> removeTree(const std::string& path);

}  // namespace zemvora::platform
