// What to tell the user when a phone refuses to make the companion app its
// device owner: the cause that dpm's message names, made sure of with at most
// a look or two at the phone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/phone/records.hpp"

namespace zemvora {

// The package of the companion app.
inline constexpr std::string_view kCompanionPackage = "com.zemvora.tolvanmobile";

// The looks at the phone that refused, each one adb run on that phone. A
// look that fails (adb failed, ran out of time or the phone's command exited
// non-zero) tells nothing, whatever it printed.
struct PhoneLooks {
  std::function<Result<std::string>()> accounts;      // shell dumpsys account
  std::function<Result<std::string>()> users;         // shell pm list users
  std::function<Result<std::string>()> devicePolicy;  // shell dumpsys device_policy
};

struct RefusalDiagnosis {
  // The companion app already owns the phone (a second run of the
  // installer): no refusal at all, provisioning goes on.
  bool alreadyOurs = false;
  // The error code, and whether from the 50th failure on "reset-required"
  // stands instead of it.
  std::string code;
  bool resetAtLimit = true;
  // What the looks found, for the page to show.
  std::vector<Account> accounts;
  std::vector<std::string> users;
  std::string owner;
  bool operator==(const RefusalDiagnosis&) const = default;
};

// The diagnosis of a failed "dpm set-device-owner" run from `output`, its
// standard output and standard error together. The first rule that matches
// decides, and makes at most the one look it names:
// - accounts ("already some accounts", or "Can't set package" when the
//   phone lists an account): "remove-accounts", the accounts of user 0;
// - users: "remove-users", the names of the other users;
// - "Unknown admin": "app-missing", at any count;
// - an owner is set: the owner that the message names, else the one that
//   dumpsys device_policy lists; the companion app: alreadyOurs; another
//   (or none found): "reset-required", with the owner when known;
// - Xiaomi's missing permission: "enable-usb-debugging-security", at any
//   count;
// - anything else: "remove-accounts", without members.
// A "Can't set package" whose look finds no account is diagnosed as if the
// message did not hold it.
RefusalDiagnosis diagnoseRefusal(std::string_view output, const PhoneLooks& looks);

// The error code that `diagnosis` reports once the failures counted so far,
// this one included, are `failures`.
std::string refusalErrorCode(const RefusalDiagnosis& diagnosis, std::int32_t failures);

}  // namespace zemvora
