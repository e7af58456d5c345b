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
  // The phone of this run. A rescan empties the selection and a click on
  // another row replaces it while the device-owner step runs; neither may
  // send the app start to another phone, or to none.
  Device phone;
  {
    std::lock_guard<std::mutex> lock(stateLock);
    phone = selectedDevice;
  }

  // Phones of this maker skip the device-owner step.
  if (phone.Manufacturer != "samsung") {
    {
      std::lock_guard<std::mutex> lock(stateLock);
      currentInstallation.Status = kSettingUpStatus;
      currentInstallation.Error.clear();
    }
    const Result<std::string> owner = setDeviceOwner(phone.Name);
    if (!owner.ok() || owner.value.empty()) {
      std::lock_guard<std::mutex> lock(stateLock);
      if (deviceOwnerFailures < INT32_MAX) ++deviceOwnerFailures;
      currentInstallation.Error =
          deviceOwnerFailures >= kFailuresBeforeReset ? "reset-required" : "remove-accounts";
      return;
    }
  }

  startApp(phone.Name);
  std::lock_guard<std::mutex> lock(stateLock);
  currentInstallation.Finish = true;
}

}  // namespace zemvora
