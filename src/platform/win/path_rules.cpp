/*
 * Pure string rules: one tidies a directory name, the other turns a PATHEXT value into the ordered
 * suffixes to try on a program path.
 */
#include "platform/win/path_rules.hpp"

#include <cstddef>

namespace zemvora::winpath {

std::string trimTempPath(std::string path) {
  // Without its backslash, "C:" would mean the current directory on that drive, not the root.
  const bool driveRoot = path.size() == 3 && path[1] == ':' && path[2] == '\\';
  if (!driveRoot && !path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

std::vector<std::string> executableExtensions(const std::optional<std::string>& pathext) {
  if (!pathext || pathext->empty()) return {".com", ".exe", ".bat", ".cmd"};
  std::vector<std::string> out;
  std::size_t start = 0;
  // ".COM;;PY" gives ".com" and ".py"; ";" alone gives an empty list.
  for (;;) {
    const std::size_t end = pathext->find(';', start);
    std::string item = pathext->substr(start, end == std::string::npos ? end : end - start);
    for (char& c : item) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!item.empty()) {
      if (item.front() != '.') item.insert(item.begin(), '.');
      out.push_back(std::move(item));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace zemvora::winpath
