// Linked into the installer built around the fake adb client, and only
// there: its adb time limits are a fifth of the product's (4 s for the
// listing and each probe, 12 s for provisioning and the reset, 1 s for the
// server at shutdown), so that the suites see a hanging adb run end within
// seconds. The product has no way of changing them.
#include "core/phone/adb_commands.hpp"

namespace {
[[maybe_unused]] const bool shortened = (zemvora::divideAdbTimeLimits(5), true);
}  // namespace
