// The adb command lines the installer sends, one function each. Every one
// runs through adb() (core/phone/adb.hpp), which puts "-s" and the selected
// phone's serial in front while a phone is selected; discovery empties the
// selection first, so its commands name their phone themselves.
#pragma once

#include <string>

#include "base/result.hpp"

namespace zemvora {

// devices: adb's heading line, then one line per attached phone.
Result<std::string> listDevices();

// -s SERIAL shell su: succeeds only on a rooted phone.
Result<std::string> probeRoot(const std::string& serial);

// -s SERIAL shell getprop ro.product.manufacturer
Result<std::string> readManufacturer(const std::string& serial);

// -s SERIAL shell getprop ro.build.version.sdk: the Android API level.
Result<std::string> readApiLevel(const std::string& serial);

// shell dpm set-device-owner com.zemvora.tolvanmobile/.receivers.MyAdminReceiver
Result<std::string> setDeviceOwner();

// shell "am " start com.zemvora.tolvanmobile/.MainActivity
Result<std::string> startApp();

// shell recovery --wipe_data: reboots into recovery and wipes the phone.
Result<std::string> wipeData();

}  // namespace zemvora
