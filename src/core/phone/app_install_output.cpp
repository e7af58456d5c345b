#include "core/phone/app_install_output.hpp"

#include <optional>

#include "core/phone/adb_output.hpp"

namespace zemvora {
namespace {

// Calls `visit` with each line of `text` (LF and CR end lines) until it
// returns true; whether one did.
template <class Visit>
bool anyLine(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    if (visit(text.substr(0, end))) return true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

std::optional<std::string_view> firstFailureLine(std::string_view text) {
  std::optional<std::string_view> found;
  anyLine(text, [&](std::string_view line) {
    if (line.find("Failure") == std::string_view::npos &&
        line.find("INSTALL_") == std::string_view::npos) {
      return false;
    }
    found = line;
    return true;
  });
  return found;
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
  return exitedZero &&
         anyLine(output, [](std::string_view line) { return line.starts_with("package:"); });
}

bool appInstallSucceeded(bool exitedZero, std::string_view output) {
  return exitedZero && output.find("Success") != std::string_view::npos;
}

std::string installFailureDetail(std::string_view output, std::string_view errorOutput) {
  std::optional<std::string_view> line = firstFailureLine(output);
  if (!line) line = firstFailureLine(errorOutput);
  if (!line) return std::string(kInstallFailedDetail);
  return boundedLine(*line);
}

std::string stagingFailureDetail(std::string_view reason) {
  std::string detail = boundedLine(reason.substr(0, reason.find_first_of("\r\n")));
  return detail.empty() ? std::string(kInstallFailedDetail) : detail;
}

}  // namespace zemvora
