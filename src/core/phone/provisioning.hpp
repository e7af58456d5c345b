// Making the companion app the phone's device owner, then starting it.
#pragma once

namespace zemvora {

// The provisioning task: runs on a thread of its own, reports only through
// currentInstallation and deviceOwnerFailures.
void setApkManager();

}  // namespace zemvora
