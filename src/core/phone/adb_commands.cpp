#include "core/phone/adb_commands.hpp"

#include "core/phone/adb.hpp"

namespace zemvora {

namespace {
const std::string kDeviceOwnerReceiver = "com.zemvora.tolvanmobile/.receivers.MyAdminReceiver";
const std::string kMainActivity = "com.zemvora.tolvanmobile/.MainActivity";
}  // namespace

Result<std::string> listDevices() {
  return adb({"devices"});
}

Result<std::string> probeRoot(const std::string& serial) {
  return adb({"-s", serial, "shell", "su"});
}

Result<std::string> readManufacturer(const std::string& serial) {
  return adb({"-s", serial, "shell", "getprop", "ro.product.manufacturer"});
}

Result<std::string> readApiLevel(const std::string& serial) {
  return adb({"-s", serial, "shell", "getprop", "ro.build.version.sdk"});
}

Result<std::string> setDeviceOwner() {
  return adb({"shell", "dpm", "set-device-owner", kDeviceOwnerReceiver});
}

Result<std::string> startApp() {
  // "am " with its blank is one argument, as the phone's shell expects it.
  return adb({"shell", "am ", "start", kMainActivity});
}

Result<std::string> wipeData() {
  return adb({"shell", "recovery", "--wipe_data"});
}

}  // namespace zemvora
