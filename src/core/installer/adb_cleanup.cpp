#include "core/installer/adb_cleanup.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/installer/log.hpp"
#include "core/phone/adb.hpp"
#include "core/phone/adb_commands.hpp"
#include "platform/processes.hpp"

namespace zemvora {

namespace {

// The port of the adb server, as adb itself takes it: the environment
// variable adb reads, else adb's default.
std::uint16_t adbServerPort() {
  constexpr std::uint16_t kDefault = 5037;
  const char* text = std::getenv("ANDROID_ADB_SERVER_PORT");
  if (text == nullptr || *text == '\0') return kDefault;
  unsigned value = 0;
  const char* end = text + std::strlen(text);
  auto [stop, ec] = std::from_chars(text, end, value);
  // adb refuses to run with any other value, so no server of ours is there.
  if (ec != std::errc() || stop != end || value == 0 || value > 65535) return kDefault;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

void stopStagedAdb(const std::string& stagingDir) {
  endAdbRuns();
  if (stagingDir.empty()) return;
  const auto wait = adbServerEndWait();
  const std::uint16_t port = adbServerPort();
  const auto server = platform::loopbackListener(port);
  if (server.err) {
    logLine("clean-up: cannot tell who serves adb on port " + std::to_string(port) + ": " +
            *server.err);
  }
  if (server.value && platform::runsFrom(*server.value, stagingDir)) {
    stopAdbServer(stagingDir);
    if (!platform::waitUntilGoneFrom(*server.value, stagingDir, wait)) {
      platform::endProcessFrom(*server.value, stagingDir, wait);
    }
  }
  // Anything else from there: clients killed a moment ago that are still
  // ending, a server that was starting and did not listen yet, a server on
  // another port, a server the look-up above missed.
  const auto others = platform::processesRunningFrom(stagingDir);
  if (others.err) {
    logLine("clean-up: cannot tell what runs from " + stagingDir + ": " + *others.err);
  }
  for (platform::ProcessId pid : others.value) {
    if (!platform::endProcessFrom(pid, stagingDir, wait)) {
      logLine("clean-up: process " + std::to_string(pid) + " still runs from " + stagingDir);
    }
  }
}

}  // namespace zemvora
