// Process-wide shared state. selectedDevice, currentInstallation and
// deviceOwnerFailures are only touched while holding stateLock, and only for a
// copy or one group of writes: never while adb runs, an answer is written or a
// line is printed.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/phone/records.hpp"

namespace zemvora {

extern std::mutex stateLock;
extern Device selectedDevice;
extern InstallationInfo currentInstallation;
extern std::int32_t deviceOwnerFailures;

// Written once by start-up before any reader exists.
extern std::string adbDir;

}  // namespace zemvora
