// Why a phone refused to make the companion app its device owner, read from
// what "dpm set-device-owner" printed.
#pragma once

#include <string>
#include <string_view>

namespace zemvora {

// The causes that dpm's messages tell apart, by their English texts (the
// framework's own; a text that a maker reworded or translated names none).
enum class RefusalCause {
  Unrecognised,  // none below
  Accounts,      // "already some accounts on the device"
  // "Can't set package" (Android 14 and later, also when accounts are the
  // cause): it stands for accounts only when the phone lists any, which the
  // caller finds out; when it lists none, classify again without this cause.
  CantSetPackage,
  Users,                 // "already several users on the device"
  AppMissing,            // "Unknown admin": the companion app is not installed
  OwnerExists,           // a device owner, or the user's profile owner, is already set
  UsbDebuggingSecurity,  // Xiaomi: "MANAGE_DEVICE_ADMINS" or
                         // "Calling identity is not authorized"
};

struct DeviceOwnerRefusal {
  RefusalCause cause = RefusalCause::Unrecognised;
  // With OwnerExists: the package of the owner that the message names, as
  // in "... but device owner (ComponentInfo{PKG/CLASS}) is already set." or
  // "... a profile owner (PKG/CLASS)"; empty when it names none or its name
  // cannot be read. Empty with every other cause.
  std::string owner;
  bool operator==(const DeviceOwnerRefusal&) const = default;
};

// The cause of a failed "dpm set-device-owner" run, from `output`: its
// standard output and standard error together. The causes are tried in the
// order listed above, Accounts and CantSetPackage first, and the first whose
// text the output holds (case-sensitive) wins; Unrecognised when none. With
// `cantSetPackageCounts` false, "Can't set package" is passed over, so that
// the causes after it decide.
DeviceOwnerRefusal classifyDeviceOwnerRefusal(std::string_view output,
                                              bool cantSetPackageCounts = true);

}  // namespace zemvora
