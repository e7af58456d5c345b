#include "platform/win/command_line.hpp"

#include <cstddef>
#include <string_view>

namespace zemvora {
namespace {

void appendWord(std::string& out, std::string_view word) {
  if (word.empty()) {
    out += "\"\"";
    return;
  }
  const bool wrap = word.find_first_of(" \t") != std::string_view::npos;
  if (wrap) out += '"';
  std::size_t backslashes = 0;  // backslashes written since the last other byte
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      // The backslashes already written get one partner each, then the
      // quote itself is escaped.
      out.append(backslashes + 1, '\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    out += c;
  }
  if (wrap) {
    // Backslashes right before the closing quote would otherwise escape it.
    out.append(backslashes, '\\');
    out += '"';
  }
}

}  // namespace

std::string windowsCommandLine(const std::vector<std::string>& words) {
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) line += ' ';
    appendWord(line, words[i]);
  }
  return line;
}

}  // namespace zemvora
