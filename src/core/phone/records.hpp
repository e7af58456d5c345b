// Records exchanged with the page, and their JSON forms.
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

}  // namespace zemvora
