// Running the staged adb client against the phone chosen on the page.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zemvora {

struct AdbResult {
  std::string output;              // all of standard output, as bytes
  std::optional<std::string> err;  // set when adb could not start or did not exit 0
};

// Runs adb with `args`; when a phone is selected, "-s" and its serial go in
// front. Blocks until adb has ended. Safe from any thread.
AdbResult adb(const std::vector<std::string>& args);

// The command lines the installer sends.
namespace adbargs {
inline const std::string kDeviceOwnerReceiver =
    "com.zemvora.tolvanmobile/.receivers.MyAdminReceiver";
inline const std::string kMainActivity = "com.zemvora.tolvanmobile/.MainActivity";
}  // namespace adbargs

}  // namespace zemvora
