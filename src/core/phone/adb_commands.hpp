// The adb command lines the installer sends, one function each, with the
// time limit of each. Which phone each goes to:
// - discovery's and the reset's run through adb() (core/phone/adb.hpp),
//   which puts "-s" and the selected phone's serial in front while a phone is
//   selected; discovery empties the selection first, so its commands name
//   their phone themselves;
// - provisioning's, and the looks at a phone that refused, take the phone of
//   their run: a run keeps the serial that was selected when it began,
//   whatever is selected later;
// - stopAdbServer names no phone.
#pragma once

#include <chrono>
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

// [-s SERIAL] shell pm path com.zemvora.tolvanmobile: where the companion
// app's APK lies on the phone, as lines "package:PATH"; nothing (and a
// non-zero exit status) when the app is not installed.
Result<std::string> appPackagePath(const std::string& serial);

// [-s SERIAL] install -r APK: installs (or reinstalls, keeping its data) the
// companion app from the file `apk` on this machine. adb reports a refusal
// on standard error: when `standardError` is given, it receives that text,
// capped as adbOn() caps it.
Result<std::string> installApp(const std::string& serial, const std::string& apk,
                               std::string* standardError = nullptr);

// [-s SERIAL] shell dpm set-device-owner
// com.zemvora.tolvanmobile/.receivers.MyAdminReceiver; no selector when
// `serial` is empty. dpm says why it refused on standard error (and newer
// phones may print a line on standard output even then): when
// `standardError` is given, it receives that text, capped as adbOn() caps it.
Result<std::string> setDeviceOwner(const std::string& serial, std::string* standardError = nullptr);

// The looks at a phone that refused the device-owner step, one run each,
// with discovery's time limit: they answer at once on a working phone.
// [-s SERIAL] shell dumpsys account: the accounts of each user.
Result<std::string> dumpAccounts(const std::string& serial);

// [-s SERIAL] shell pm list users: the phone's users.
Result<std::string> listUsers(const std::string& serial);

// [-s SERIAL] shell dumpsys device_policy: among much else, the device owner
// and the profile owners.
Result<std::string> dumpDevicePolicy(const std::string& serial);

// [-s SERIAL] shell "am " start com.zemvora.tolvanmobile/.MainActivity
Result<std::string> startApp(const std::string& serial);

// shell recovery --wipe_data: reboots into recovery and wipes the phone.
Result<std::string> wipeData();

// kill-server, with the client staged in `dir` and no phone selector: asks
// the adb server to end. Runs also after endAdbRuns(), for shutdown.
Result<std::string> stopAdbServer(const std::string& dir);

// How long shutdown waits for a server to end once asked to, and once
// killed.
std::chrono::milliseconds adbServerEndWait();

// Divides every time limit above by `divisor`, and shortens what is still
// longer than `longest` to that. Only the installer built for the test
// suites calls it, before anything runs, so that they see the limits expire
// within seconds.
void shortenAdbTimeLimits(int divisor, std::chrono::milliseconds longest);

}  // namespace zemvora
