#include "core/phone/state.hpp"

namespace zemvora {

std::mutex stateLock;
Device selectedDevice;
InstallationInfo currentInstallation;
std::int32_t deviceOwnerFailures = 0;

std::string adbDir;
std::atomic<Window*> mainWindow{nullptr};

}  // namespace zemvora
