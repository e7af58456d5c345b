// Socket failures whose codes only one platform reports.
#pragma once

namespace zemvora::platform {

// True for a system error code with which accepting a connection fails when
// the client gave up before the accept completed; the listener itself is fine.
// Portable codes of that kind are the caller's to know.
bool acceptFailedForClientOnly(int systemErrorCode);

}  // namespace zemvora::platform
