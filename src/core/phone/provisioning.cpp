#include "core/phone/provisioning.hpp"

#include <mutex>
#include <string>

#include "core/phone/adb_commands.hpp"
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
    const Result<std::string> owner = setDeviceOwner();
    if (!owner.ok() || owner.value.empty()) {
      std::lock_guard<std::mutex> lock(stateLock);
      if (deviceOwnerFailures < INT32_MAX) ++deviceOwnerFailures;
      currentInstallation.Error =
          deviceOwnerFailures >= kFailuresBeforeReset ? "reset-required" : "remove-accounts";
      return;
    }
  }

  startApp();
  std::lock_guard<std::mutex> lock(stateLock);
  currentInstallation.Finish = true;
}

}  // namespace zemvora
