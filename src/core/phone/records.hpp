// Records exchanged with the page, and their JSON forms.
//
// The JSON is compact (no blanks, no line breaks) and its strings are
// HTML-safe and valid UTF-8 (appendJsonString, core/text/json.hpp).
#pragma once

#include <string>
#include <vector>

namespace zemvora {

// One attached phone as reported to the page.
struct Device {
  std::string Name;          // serial, as given to adb's -s
  bool Offline = false;      // adb listed it as offline, or as waiting for access
  std::string Manufacturer;  // trimmed ro.product.manufacturer
  std::string NotSupported;  // "", "low-sdk-version" or "device-is-rooted"
  bool operator==(const Device&) const = default;
};

// Provisioning progress.
struct InstallationInfo {
  std::string Status;
  std::string Error;  // "", "remove-accounts" or "reset-required"
  bool Finish = false;
  bool operator==(const InstallationInfo&) const = default;
};

// {"name":...,"offline":...,"manufacturer":...,"notSupported":...}
std::string toJson(const Device& device);

// "[" records separated by "," "]"; an empty list is "[]".
std::string toJson(const std::vector<Device>& devices);

// {"status":...,"error":...,"finish":...}; "error" is left out when empty.
std::string toJson(const InstallationInfo& info);

}  // namespace zemvora
