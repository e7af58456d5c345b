#include "core/phone/provisioning.hpp"

#include <mutex>
#include <string>

#include "core/phone/adb.hpp"
#include "core/phone/state.hpp"

namespace zemvora {

namespace {
constexpr std::int32_t kFailuresBeforeReset = 50;
const std::string kSettingUpStatus = "מגדיר את האפליקציה";
}  // namespace

void setApkManager() {
  std::string manufacturer;
  {
    std::lock_guard<std::mutex> lock(stateLock);
    manufacturer = selectedDevice.Manufacturer;
  }

  // Phones of this maker skip the device-owner step.
  if (manufacturer != "samsung") {
    {
      std::lock_guard<std::mutex> lock(stateLock);
      currentInstallation.Status = kSettingUpStatus;
      currentInstallation.Error.clear();
    }
    Result<std::string> owner =
        adb({"shell", "dpm", "set-device-owner", adbargs::kDeviceOwnerReceiver});
    if (owner.err || owner.value.empty()) {
      std::lock_guard<std::mutex> lock(stateLock);
      if (deviceOwnerFailures < INT32_MAX) ++deviceOwnerFailures;
      currentInstallation.Error =
          deviceOwnerFailures >= kFailuresBeforeReset ? "reset-required" : "remove-accounts";
      return;
    }
  }

  // "am " with its blank is one argument, as the phone's shell expects it.
  adb({"shell", "am ", "start", adbargs::kMainActivity});
  std::lock_guard<std::mutex> lock(stateLock);
  currentInstallation.Finish = true;
}

}  // namespace zemvora
