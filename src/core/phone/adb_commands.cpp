#include "core/phone/adb_commands.hpp"

#include <atomic>

#include "core/phone/adb.hpp"
#include "platform/process.hpp"

namespace zemvora {

namespace {
using namespace std::chrono_literals;

const std::string kAppPackage = "com.zemvora.tolvanmobile";
const std::string kDeviceOwnerReceiver = "com.zemvora.tolvanmobile/.receivers.MyAdminReceiver";
const std::string kMainActivity = "com.zemvora.tolvanmobile/.MainActivity";

// The time limits. A run that reaches one is not going to end: real phones
// answer these commands in well under a few seconds, and the limits leave
// ample room for a slow phone, a busy machine and the adb server's start on
// the first run.
// - The listing and the three probes of discovery, and the looks at a phone
//   that refused the device-owner step: 20 s. A rooted phone may hold `su`
//   until its user answers the root manager's prompt, which the usual root
//   managers deny by themselves after 10 s; the looks print what the phone
//   already knows.
constexpr std::chrono::milliseconds kDiscoveryLimit = 20s;
// - Provisioning and the reset: 60 s. Making the app the device owner can
//   take several seconds on a slow phone; `recovery --wipe_data` ends when
//   the phone goes down into recovery.
constexpr std::chrono::milliseconds kProvisioningLimit = 60s;
// - Installing the companion app: 180 s. adb copies the whole APK over USB
//   (tens of MB, slow on a USB 2 port or an old cable) and the phone then
//   verifies and optimises it, which takes a minute on a slow phone. Asking
//   first whether the app is there ("pm path") has discovery's 20 s: the
//   phone answers from what it knows.
constexpr std::chrono::milliseconds kInstallLimit = 180s;
// - Asking the server to end at shutdown, and waiting for it to be gone:
//   5 s each; the server answers and ends at once.
constexpr std::chrono::milliseconds kServerLimit = 5s;

std::atomic<int> limitDivisor{1};
std::atomic<std::chrono::milliseconds::rep> longestLimit{0};  // 0: none

std::chrono::milliseconds limit(std::chrono::milliseconds value) {
  value /= limitDivisor.load(std::memory_order_relaxed);
  const std::chrono::milliseconds longest{longestLimit.load(std::memory_order_relaxed)};
  return longest.count() > 0 && value > longest ? longest : value;
}
}  // namespace

void shortenAdbTimeLimits(int divisor, std::chrono::milliseconds longest) {
  if (divisor > 0) limitDivisor.store(divisor, std::memory_order_relaxed);
  if (longest.count() > 0) longestLimit.store(longest.count(), std::memory_order_relaxed);
}

Result<std::string> listDevices() {
  return adb({"devices"}, limit(kDiscoveryLimit));
}

Result<std::string> probeRoot(const std::string& serial) {
  return adb({"-s", serial, "shell", "su"}, limit(kDiscoveryLimit));
}

Result<std::string> readManufacturer(const std::string& serial) {
  return adb({"-s", serial, "shell", "getprop", "ro.product.manufacturer"}, limit(kDiscoveryLimit));
}

Result<std::string> readApiLevel(const std::string& serial) {
  return adb({"-s", serial, "shell", "getprop", "ro.build.version.sdk"}, limit(kDiscoveryLimit));
}

Result<std::string> appPackagePath(const std::string& serial) {
  return adbOn(serial, {"shell", "pm", "path", kAppPackage}, limit(kDiscoveryLimit));
}

Result<std::string> installApp(const std::string& serial, const std::string& apk,
                               std::string* standardError) {
  return adbOn(serial, {"install", "-r", apk}, limit(kInstallLimit), standardError);
}

Result<std::string> setDeviceOwner(const std::string& serial, std::string* standardError) {
  return adbOn(serial, {"shell", "dpm", "set-device-owner", kDeviceOwnerReceiver},
               limit(kProvisioningLimit), standardError);
}

Result<std::string> dumpAccounts(const std::string& serial) {
  return adbOn(serial, {"shell", "dumpsys", "account"}, limit(kDiscoveryLimit));
}

Result<std::string> listUsers(const std::string& serial) {
  return adbOn(serial, {"shell", "pm", "list", "users"}, limit(kDiscoveryLimit));
}

Result<std::string> dumpDevicePolicy(const std::string& serial) {
  return adbOn(serial, {"shell", "dumpsys", "device_policy"}, limit(kDiscoveryLimit));
}

Result<std::string> startApp(const std::string& serial) {
  // "am " with its blank is one argument, as the phone's shell expects it.
  return adbOn(serial, {"shell", "am ", "start", kMainActivity}, limit(kProvisioningLimit));
}

Result<std::string> wipeData() {
  return adb({"shell", "recovery", "--wipe_data"}, limit(kProvisioningLimit));
}

Result<std::string> stopAdbServer(const std::string& dir) {
  return platform::runAdbIn(dir, {"kill-server"}, {limit(kServerLimit), kMaxAdbOutput});
}

std::chrono::milliseconds adbServerEndWait() {
  return limit(kServerLimit);
}

}  // namespace zemvora
