// Linked into the installer built around the fake adb client, and only
// there: its adb time limits are a fifth of the product's, and none is
// longer than 12 s (4 s for the listing, each probe and the looks at a
// refusing phone, 12 s for provisioning, the reset and the app's install,
// 1 s for the server at shutdown), so that the suites see a hanging adb run
// end within seconds. The product has no way of changing them.
#include <chrono>

#include "core/phone/adb_commands.hpp"

namespace {
using namespace std::chrono_literals;
[[maybe_unused]] const bool shortened = (zemvora::shortenAdbTimeLimits(5, 12s), true);
}  // namespace
