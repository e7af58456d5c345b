#include "core/phone/state.hpp"

namespace zemvora {

std::mutex stateLock;
Device selectedDevice;
InstallationInfo currentInstallation;
std::int32_t deviceOwnerFailures = 0;

std::string adbDir;

}  // namespace zemvora
