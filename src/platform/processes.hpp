// Other processes of this machine, as far as the current user may see them:
// which one listens on a loopback port, which ones run an executable from a
// directory, and ending them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace zemvora::platform {

using ProcessId = std::uint32_t;

// The process that listens for TCP connections to `port` on the loopback
// interface (bound to a loopback address or to every address, IPv4 or IPv6).
// Empty when there is none, or when the system does not say which it is;
// the error says what could not be read to find it (the system was short of
// descriptors for longer than a few seconds, say).
Result<std::optional<ProcessId>> loopbackListener(std::uint16_t port);

// Whether process `pid` runs an executable file that lies inside directory
// `dir` (at any depth).
bool runsFrom(ProcessId pid, const std::string& dir);

// Every process that runs an executable from inside `dir`; the error when
// the list of processes could not be read.
Result<std::vector<ProcessId>> processesRunningFrom(const std::string& dir);

// Waits up to `wait` until process `pid` no longer runs an executable from
// inside `dir` (it has ended, or the id now names another program). True
// when that is so.
bool waitUntilGoneFrom(ProcessId pid, const std::string& dir, std::chrono::milliseconds wait);

// Ends process `pid` at once if it runs an executable from inside `dir`, then
// waits as waitUntilGoneFrom does. True when it is gone.
bool endProcessFrom(ProcessId pid, const std::string& dir, std::chrono::milliseconds wait);

}  // namespace zemvora::platform
