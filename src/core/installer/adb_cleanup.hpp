// Shutdown's part for adb: once it is done, nothing runs from the staging
// directory any more, so the directory can go.
#pragma once

#include <string>

namespace zemvora {

// Kills the adb runs in flight and refuses new ones; stops the adb server on
// adb's server port if it runs from `stagingDir` (one started by a run of
// ours), first by asking it with "adb kill-server" and then by force; and
// ends any other process still running from there. A server that runs from
// anywhere else is not touched. Bounded in time: a few seconds at the worst.
// What it cannot find out or end is reported on the standard log.
void stopStagedAdb(const std::string& stagingDir);

}  // namespace zemvora
