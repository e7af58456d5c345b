#include "core/phone/provisioning.hpp"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "core/phone/adb_commands.hpp"
#include "core/phone/refusal_diagnosis.hpp"
#include "core/phone/state.hpp"

namespace zemvora {

namespace {
const std::string kSettingUpStatus = "מגדיר את האפליקציה";

// Why the phone refused, from what dpm printed on both of its streams, with
// the looks at the phone sent to the phone of the run.
RefusalDiagnosis diagnose(const std::string& serial, const std::string& standardOutput,
                          const std::string& standardError) {
  // A line end between the two, so that no message runs into the other.
  const std::string output = standardOutput + "\n" + standardError;
  const PhoneLooks looks{[&] { return dumpAccounts(serial); }, [&] { return listUsers(serial); },
                         [&] { return dumpDevicePolicy(serial); }};
  return diagnoseRefusal(output, looks);
}
}  // namespace

void setApkManager() {
  Device phone;
  {
    std::lock_guard<std::mutex> lock(stateLock);
    phone = selectedDevice;
  }
  setApkManager(phone);
}

void setApkManager(const Device& phone) {
  // Every command goes to this copy of the selection. A rescan empties the
  // selection and a click on another row replaces it while the device-owner
  // step runs; neither may send the app start (or a look at a refusing
  // phone) to another phone, or to none.
  // Phones of this maker skip the device-owner step.
  if (phone.Manufacturer != "samsung") {
    {
      std::lock_guard<std::mutex> lock(stateLock);
      currentInstallation.Status = kSettingUpStatus;
      currentInstallation.Error.clear();
      currentInstallation.Accounts.clear();
      currentInstallation.Users.clear();
      currentInstallation.Owner.clear();
    }
    std::string standardError;
    const Result<std::string> owner = setDeviceOwner(phone.Name, &standardError);
    if (!owner.ok() || owner.value.empty()) {
      // The looks run before the lock is taken; a phone that the app
      // already owns was not refused at all.
      RefusalDiagnosis diagnosis = diagnose(phone.Name, owner.value, standardError);
      if (!diagnosis.alreadyOurs) {
        std::lock_guard<std::mutex> lock(stateLock);
        if (deviceOwnerFailures < INT32_MAX) ++deviceOwnerFailures;
        currentInstallation.Error = refusalErrorCode(diagnosis, deviceOwnerFailures);
        currentInstallation.Accounts = std::move(diagnosis.accounts);
        currentInstallation.Users = std::move(diagnosis.users);
        currentInstallation.Owner = std::move(diagnosis.owner);
        return;
      }
    }
  }

  startApp(phone.Name);
  std::lock_guard<std::mutex> lock(stateLock);
  currentInstallation.Finish = true;
}

}  // namespace zemvora
