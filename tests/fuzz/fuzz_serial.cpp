// The serial rule of "adb devices" lines, against a literal search for the
// pattern (.+?)(\s.+): every start position in turn, the shortest group
// first, the tail as long as it goes; each match replaced by its group.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/phone/adb_output.hpp"

namespace {

bool isSpace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// End of the match starting at `pos` and the end of its group, if any.
bool matchAt(const std::string& s, size_t pos, size_t& groupEnd, size_t& end) {
  for (size_t ws = pos + 1; ws < s.size(); ++ws) {
    // The group .+? covers s[pos, ws): no LF in it.
    if (s[ws - 1] == '\n') return false;
    if (!isSpace(s[ws])) continue;
    if (ws + 1 >= s.size() || s[ws + 1] == '\n') continue;  // .+ needs a character
    size_t e = ws + 1;
    while (e < s.size() && s[e] != '\n') ++e;
    groupEnd = ws;
    end = e;
    return true;
  }
  return false;
}

std::string literalReplace(const std::string& s) {
  std::string out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t groupEnd, end;
    if (matchAt(s, pos, groupEnd, end)) {
      out.append(s, pos, groupEnd - pos);
      pos = end;
    } else {
      out += s[pos++];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  const std::string line(reinterpret_cast<const char*>(data), size);
  const std::string got = zemvora::serialFromLine(line);
  const std::string want = literalReplace(line);
  if (got != want) {
    std::fprintf(stderr, "fuzz_serial: got [%s], want [%s]\n", got.c_str(), want.c_str());
    std::abort();
  }
  return 0;
}
