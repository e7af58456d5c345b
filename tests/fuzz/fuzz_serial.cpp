// The serial rule of "adb devices" lines, against a literal search for the
// pattern (.+?)(\s.+): every start position in turn, the shortest group
// first, the tail as long as it goes; each match replaced by its group.
// Also the lines of phones that wait for the user: exactly those made of that
// serial, one TAB and such a state.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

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

// The states of a phone that waits for the user, as adb prints them.
const char* const kWaitingStates[] = {
    "unauthorized",
    "authorizing",
    "connecting",
    "no permissions",
    "no permissions; see [http://developer.android.com/tools/device.html]",
    ("no permissions (user in plugdev group; are your udev rules wrong?); see "
     "[http://developer.android.com/tools/device.html]"),
};

bool isWaitingState(std::string_view state) {
  if (state == "unauthorized" || state == "authorizing" || state == "connecting") return true;
  if (!state.starts_with("no permissions")) return false;
  state.remove_prefix(14);
  return state.empty() || state.front() == ' ' || state.front() == ';';
}

[[noreturn]] void fail(const char* what, const std::string& line) {
  std::fprintf(stderr, "fuzz_serial: %s: [%s]\n", what, line.c_str());
  std::abort();
}

// A line that reads as waiting for access is its serial, a tab and such a
// state, without line ends.
void checkWaitingIsSound(const std::string& line) {
  if (!zemvora::awaitsAccess(line)) return;
  const std::string serial = literalReplace(line);
  if (line.find_first_of("\r\n") != std::string::npos ||
      line.compare(0, serial.size() + 1, serial + "\t") != 0 ||
      !isWaitingState(std::string_view(line).substr(serial.size() + 1)))
    fail("waits for access but is not serial, tab, state", line);
}

// Any text without line ends that is the serial of itself followed by a tab
// and such a state reads as waiting for access.
void checkWaiting(const std::string& line) {
  checkWaitingIsSound(line);
  if (line.find_first_of("\r\n") != std::string::npos) return;
  for (const char* state : kWaitingStates) {
    const std::string composed = line + "\t" + state;
    checkWaitingIsSound(composed);
    if (literalReplace(composed) == line && !zemvora::awaitsAccess(composed))
      fail("serial, tab, state not seen as waiting", composed);
  }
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
  checkWaiting(line);
  return 0;
}
