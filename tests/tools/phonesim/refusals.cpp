/*
 * Turns a Phone's settings into the text that dpm, dumpsys and pm would print for it. For a
 * refusal, the cause picks an exception type and message, and the API level then picks the stack
 * trace layout and exit status around them. The listings are built from the same Phone, so the
 * accounts, users and owner they show agree with the refusal. The functions keep no state between
 * calls and leave the Phone unchanged.
 */
#include "refusals.hpp"

#include <charconv>
#include <utility>

namespace phonesim {

// parseScenario quotes this text in its error message. The same names are repeated in
// isRefusalCause, so a new cause has to be added in both places and given a branch in
// exceptionFor.
const char* const kRefusalCauses =
    "accounts, cant-set-package, users, app-missing, owner, profile-owner, xiaomi";

// The match is exact and case-sensitive. An empty cause gives false, which makes a refusal line
// without a value an error in parseScenario.
bool isRefusalCause(const std::string& cause) {
  for (const char* known : {"accounts", "cant-set-package", "users", "app-missing", "owner",
                            "profile-owner", "xiaomi"}) {
    if (cause == known) return true;
  }
  return false;
}

namespace {

// Gives 0 when the property is missing, does not start with a digit or overflows, because
// from_chars then leaves level as it was. Trailing text is ignored, so "30x" gives 30. A level of
// 0 selects the oldest form of every text here.
int apiLevel(const Phone& phone) {
  auto it = phone.props.find("ro.build.version.sdk");
  int level = 0;
  if (it != phone.props.end()) {
    const std::string& text = it->second;
    std::from_chars(text.data(), text.data() + text.size(), level);
  }
  return level;
}

// "PKG/.CLASS" as ComponentName.toString() prints it:
// "ComponentInfo{PKG/PKG.CLASS}".
std::string componentInfo(const std::string& component) {
  const size_t slash = component.find('/');
  if (slash == std::string::npos) return "ComponentInfo{" + component + "}";
  const std::string package = component.substr(0, slash);
  std::string cls = component.substr(slash + 1);
  // A leading dot stands for the package: "com.a/.B" becomes "ComponentInfo{com.a/com.a.B}", while
  // "com.a/com.b.C" keeps its class as written.
  if (!cls.empty() && cls[0] == '.') cls = package + cls;
  return "ComponentInfo{" + package + "/" + cls + "}";
}

// Without a slash, find gives npos and substr returns the whole string.
std::string packageOf(const std::string& component) {
  return component.substr(0, component.find('/'));
}

// The exception's type and message for the phone's cause.
std::pair<std::string, std::string> exceptionFor(const Phone& phone, const std::string& component,
                                                 bool newer) {
  // Holds the full stop that newer phones add. It is appended just where the two forms differ by
  // it; messages with a fixed ending leave it out.
  const std::string stop = newer ? "." : "";
  // A cause that matches no branch below, an empty one included, ends at the SecurityException, so
  // a misspelt name would pass unnoticed here.
  const std::string& cause = phone.refusal;
  const std::string state = "java.lang.IllegalStateException";
  if (cause == "accounts")
    return {state,
            "Not allowed to set the device owner because there are already some accounts on the "
            "device" +
                stop};
  if (cause == "cant-set-package")
    return {state, "Can't set package " + componentInfo(component) + " as device owner."};
  if (cause == "users")
    return {state,
            "Not allowed to set the device owner because there are already several users on the "
            "device" +
                stop};
  if (cause == "app-missing")
    return {"java.lang.IllegalArgumentException", "Unknown admin: " + componentInfo(component)};
  // This threshold is lower than the one for newer, so levels 28 to 30 combine the long message
  // with the older layout. At level 29 both components are named, there is no final full stop and
  // the exit status is 1.
  if (cause == "owner") {
    // Android 9 and later name both components.
    if (apiLevel(phone) >= 28)
      return {state, "Trying to set the device owner (" + component + "), but device owner (" +
                         phone.owner + ") is already set" + stop};
    return {state, "Trying to set the device owner, but device owner is already set" + stop};
  }
  if (cause == "profile-owner") {
    if (newer)
      return {state, "Trying to set the device owner (" + component +
                         "), but the user already has a profile owner (" + phone.owner + ")."};
    return {state, "Trying to set the device owner, but the user already has a profile owner"};
  }
  // Xiaomi's phones, until "USB debugging (Security settings)" is on.
  return {
      "java.lang.SecurityException",
      "Neither user 2000 nor current process has android.permission.MANAGE_DEVICE_ADMINS" + stop};
}

// The flags of user 0 as "pm list users" prints them.
std::string ownerFlags(const Phone& phone) {
  // Level 29 gives "13" and level 30 gives "c13". dumpsysAccount and pmListUsers both call this,
  // so user 0 looks the same in both listings.
  return apiLevel(phone) >= 30 ? "c13" : "13";
}

}  // namespace

Printed refusedDeviceOwner(const Phone& phone, const std::string& component) {
  // Decided once and passed on, so that the message's wording and the layout around it cannot
  // disagree.
  const bool newer = apiLevel(phone) >= 31;
  const auto [type, message] = exceptionFor(phone, component, newer);
  Printed p;
  if (newer) {
    // The strings are compared as written: "com.a/.B" and "com.a/com.a.B" count as different here,
    // although componentInfo prints them alike. The extra line does not turn the refusal into a
    // success, since the exception and status 255 still follow.
    if (phone.refusal == "owner" && phone.owner == component)
      p.out = component + " was already an admin for user 0. No need to set it again.\n";
    // The leading line break and the heading put the exception on the third line of standard
    // error. In the older layout it is on the first.
    p.err = "\nException occurred while executing 'set-device-owner':\n" + type + ": " + message +
            "\n"
            "\tat com.android.server.devicepolicy.DevicePolicyManagerService."
            "enforceCanSetDeviceOwnerLocked(DevicePolicyManagerService.java:9005)\n"
            "\tat com.android.server.devicepolicy.DevicePolicyManagerService.setDeviceOwner("
            "DevicePolicyManagerService.java:8321)\n"
            "\tat com.android.server.devicepolicy.DevicePolicyManagerServiceShellCommand."
            "runSetDeviceOwner(DevicePolicyManagerServiceShellCommand.java:254)\n"
            "\tat com.android.server.devicepolicy.DevicePolicyManagerServiceShellCommand."
            "onCommand(DevicePolicyManagerServiceShellCommand.java:98)\n"
            "\tat com.android.modules.utils.BasicShellCommandHandler.exec("
            "BasicShellCommandHandler.java:97)\n"
            "\tat android.os.ShellCommand.exec(ShellCommand.java:38)\n"
            "\tat android.os.Binder.shellCommand(Binder.java:950)\n"
            "\tat android.os.Binder.onTransact(Binder.java:834)\n";
    p.exit = 255;
  } else {
    p.err = type + ": " + message +
            "\n"
            "\tat android.os.Parcel.createException(Parcel.java:2074)\n"
            "\tat android.os.Parcel.readException(Parcel.java:2042)\n"
            "\tat android.os.Parcel.readException(Parcel.java:1990)\n"
            "\tat android.app.admin.IDevicePolicyManager$Stub$Proxy.setDeviceOwner("
            "IDevicePolicyManager.java:7360)\n"
            "\tat com.android.commands.dpm.Dpm.runSetDeviceOwner(Dpm.java:194)\n"
            "\tat com.android.commands.dpm.Dpm.onRun(Dpm.java:101)\n"
            "\tat com.android.internal.os.BaseCommand.run(BaseCommand.java:56)\n"
            "\tat com.android.commands.dpm.Dpm.main(Dpm.java:41)\n"
            "\tat com.android.internal.os.RuntimeInit.main(RuntimeInit.java:338)\n"
            "Caused by: android.os.RemoteException: Remote stack trace:\n"
            "\tat com.android.server.devicepolicy.DevicePolicyManagerService."
            "enforceCanSetDeviceOwnerLocked(DevicePolicyManagerService.java:7947)\n";
    p.exit = 1;
  }
  return p;
}

std::string dumpsysAccount(const Phone& phone) {
  // User 0 is written here from fixed text, so phone.users holds just the additional users. Adding
  // user 0 there would list it twice.
  std::string out = "User UserInfo{0:Owner:" + ownerFlags(phone) + "}:\n";
  out += "  Accounts: " + std::to_string(phone.accounts.size()) + "\n";
  // The pairs hold the type first, as parseScenario stores them, but the name is printed first.
  for (const auto& [type, name] : phone.accounts)
    out += "    Account {name=" + name + ", type=" + type + "}\n";
  // This block does not depend on the phone's accounts. A phone with none still prints
  // "type=com.google" in the services list, so a reader has to tell Account lines from ServiceInfo
  // lines.
  out +=
      "\n"
      "  AccountId, Action_Type, timestamp, UID, TableName, Key\n"
      "  Accounts History\n"
      "\n"
      "  Active Sessions: 0\n"
      "\n"
      "  RegisteredServicesCache: 2 services\n"
      "    ServiceInfo: AuthenticatorDescription {type=com.google}, "
      "ComponentInfo{com.google.android.gms/"
      "com.google.android.gms.auth.account.authenticator.GoogleAccountAuthenticatorService}, uid "
      "10146\n"
      "    ServiceInfo: AuthenticatorDescription {type=com.whatsapp}, "
      "ComponentInfo{com.whatsapp/com.whatsapp.accountsync.AccountAuthenticatorService}, uid "
      "10203\n"
      "\n";
  // The scenario's accounts all belong to user 0, hence the fixed count of 0 for the others.
  for (const auto& user : phone.users) {
    out += "User UserInfo{" + user.id + ":" + user.name + ":" + user.flags + "}:\n";
    out += "  Accounts: 0\n\n  Active Sessions: 0\n\n";
  }
  return out;
}

std::string pmListUsers(const Phone& phone) {
  std::string out = "Users:\n\tUserInfo{0:Owner:" + ownerFlags(phone) + "} running\n";
  for (const auto& user : phone.users)
    out += "\tUserInfo{" + user.id + ":" + user.name + ":" + user.flags + "} running\n";
  return out;
}

std::string dumpsysDevicePolicy(const Phone& phone) {
  std::string out =
      "Current Device Policy Manager state:\n"
      "  Immutable state:\n"
      "    mHasFeature=true\n"
      "    mIsWatch=false\n"
      "    mIsAutomotive=false\n"
      "    mHasTelephonyFeature=true\n"
      "    mSafetyChecker=null\n";
  if (!phone.owner.empty()) {
    // The cause alone decides the kind of owner. An owner combined with another cause, or with
    // none, is listed as the device owner.
    const bool profile = phone.refusal == "profile-owner";
    out += profile ? "  Profile Owner (User 0): \n" : "  Device Owner: \n";
    // The owner appears in two spellings: "com.a/.B" is expanded to "ComponentInfo{com.a/com.a.B}"
    // here, but stays "com.a/.B" in the list of enabled admins below.
    out += "    admin=" + componentInfo(phone.owner) +
           "\n    name=\n    package=" + packageOf(phone.owner) + "\n";
    if (!profile) out += "    isOrganizationOwnedDevice=true\n    User ID: 0\n";
    out += "\n";
  }
  out += "  Enabled Device Admins (User 0, provisioningState: 0):\n";
  if (!phone.owner.empty()) out += "    " + phone.owner + ":\n      uid=10234\n";
  out +=
      "\n"
      "  mPasswordOwner=-1\n"
      "  mPasswordTokenHandle=0\n"
      "  mAppsSuspended=false\n"
      "  mUserSetupComplete=true\n"
      "  mPaired=false\n"
      "  mUserProvisioningState=0\n";
  return out;
}

}  // namespace phonesim
