// Which phones are attached, and whether each can be provisioned.
#pragma once

#include <string>
#include <utility>

namespace zemvora {

// Lists the attached phones as the JSON text of a list of Device records.
// Empties selectedDevice first. Never fails: failures give fewer entries.
std::string getDevices();

// Probes one phone: root, manufacturer and API level. Returns the reason it
// cannot be provisioned ("" when it can) and its manufacturer.
std::pair<std::string, std::string> checkDeviceCompatibility(const std::string& serial);

}  // namespace zemvora
