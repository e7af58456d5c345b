#include "core/phone/app_install_output.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/phone/adb_output.hpp"

namespace zemvora {
namespace {

// The first line of `text` that reports a failed install.
std::optional<std::string> firstFailureLine(std::string_view text) {
  for (std::string& line : outputToSlice(text)) {
    if (line.find("Failure") != std::string::npos || line.find("INSTALL_") != std::string::npos) {
      return std::move(line);
    }
  }
  return std::nullopt;
}

bool isUtf8Continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// `text` cut to `max` bytes, backing off to the start of a UTF-8 sequence
// that the cut would split (by at most three bytes: no sequence is longer).
std::string_view cutAt(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  for (int back = 0; back < 3 && end > 0 && isUtf8Continuation(text[end]); ++back) --end;
  return text.substr(0, end);
}

// One line as the page shows it: trimmed, cut, and trimmed again (the cut
// may end on a blank).
std::string boundedLine(std::string_view line) {
  return trimSpace(cutAt(trimSpace(line), kMaxInstallFailureDetail));
}

}  // namespace

bool appFoundByPmPath(bool exitedZero, std::string_view output) {
  if (!exitedZero) return false;
  const std::vector<std::string> lines = outputToSlice(output);
  return std::ranges::any_of(lines, [](const std::string& l) { return l.starts_with("package:"); });
}

bool appInstallSucceeded(bool exitedZero, std::string_view output) {
  return exitedZero && output.find("Success") != std::string_view::npos;
}

std::string installFailureDetail(std::string_view output, std::string_view errorOutput) {
  std::optional<std::string> line = firstFailureLine(output);
  if (!line) line = firstFailureLine(errorOutput);
  if (!line) return std::string(kInstallFailedDetail);
  return boundedLine(*line);
}

std::string stagingFailureDetail(std::string_view reason) {
  std::string detail = boundedLine(reason.substr(0, reason.find_first_of("\r\n")));
  return detail.empty() ? std::string(kInstallFailedDetail) : detail;
}

}  // namespace zemvora
