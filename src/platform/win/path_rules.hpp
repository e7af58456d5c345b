// Rules about Windows paths that the Windows platform layer follows. They are
// kept free of the Windows API so that every build tests them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zemvora::winpath {

// The temporary-files directory as GetTempPathW reports it, made into a
// directory name: one trailing backslash is dropped, except from a drive root
// such as "C:\", which keeps it.
std::string trimTempPath(std::string path);

// The extensions tried, in order, on a program path given without one, from
// the value of PATHEXT (nullopt: unset): the value is split at ";", letters
// are lower-cased, empty items are skipped and a "." is put in front of an
// item that lacks one. Unset or empty: .com, .exe, .bat, .cmd.
std::vector<std::string> executableExtensions(const std::optional<std::string>& pathext);

}  // namespace zemvora::winpath
