// What the installer shows and runs that several suites check byte for byte.
#pragma once

#include <string>

namespace zemvora::test {

// The status of a provisioning run (other than Samsung's app step).
inline const std::string kSettingUp = "מגדיר את האפליקציה";
// The companion app's device-admin receiver and main activity.
inline const std::string kReceiver = "com.zemvora.tolvanmobile/.receivers.MyAdminReceiver";
inline const std::string kActivity = "com.zemvora.tolvanmobile/.MainActivity";

}  // namespace zemvora::test
