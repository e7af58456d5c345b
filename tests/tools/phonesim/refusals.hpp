// What a simulated phone prints when dpm refuses to make an app its device
// owner, and what it lists when the installer then looks at it: its
// accounts, its users and its device policy state. The texts follow real
// phones: the exception's form depends on the phone's API level.
#pragma once

#include <string>

#include "scenario.hpp"

namespace phonesim {

// Whether `cause` is a refusal the phones know (see kRefusalCauses).
bool isRefusalCause(const std::string& cause);

// The causes, as the scenario names them.
extern const char* const kRefusalCauses;

struct Printed {
  std::string out, err;
  int exit = 0;
};

// dpm set-device-owner COMPONENT, refused for the phone's cause. API level
// 31 (Android 12) and later: exit status 255, a blank line, a heading, the
// exception and a stack trace on standard error (and, when the app that
// already owns the phone is COMPONENT's, a line on standard output that it
// was an admin already); earlier: exit status 1, the exception and a stack
// trace.
Printed refusedDeviceOwner(const Phone& phone, const std::string& component);

// dumpsys account: user 0's accounts, then a block for each other user.
std::string dumpsysAccount(const Phone& phone);

// pm list users: user 0 and the others.
std::string pmListUsers(const Phone& phone);

// dumpsys device_policy: the owner's section (the device owner's, or user
// 0's profile owner's for the cause profile-owner) when the phone has one.
std::string dumpsysDevicePolicy(const Phone& phone);

}  // namespace phonesim
