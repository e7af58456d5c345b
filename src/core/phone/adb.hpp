// Running the staged adb client against the phone chosen on the page.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"

namespace zemvora {

// Runs adb with `args`; when a phone is selected, "-s" and its serial go in
// front. Blocks until adb has ended. Safe from any thread. The value is all
// of standard output, as bytes; the error is set when adb could not start or
// did not exit 0.
Result<std::string> adb(const std::vector<std::string>& args);

}  // namespace zemvora
