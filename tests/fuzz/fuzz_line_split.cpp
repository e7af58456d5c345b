// Splitting adb's output into lines: the lines are exactly the maximal runs
// of bytes other than CR and LF, in order.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/phone/adb_output.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = zemvora::outputToSlice(text);
  std::vector<std::string> want(1);
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      if (!want.back().empty()) want.emplace_back();
    } else {
      want.back() += c;
    }
  }
  if (want.back().empty()) want.pop_back();
  if (lines != want) {
    std::fprintf(stderr, "fuzz_line_split: %zu lines, want %zu\n", lines.size(), want.size());
    std::abort();
  }
  return 0;
}
