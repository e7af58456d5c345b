/*
 * Makes a private directory with a random name, records it in adbDir and copies the adb files from
 * the asset store into it. Failures are only logged, since the caller gets no result.
 */
#include "core/installer/staging.hpp"

#include <cstdio>
#include <random>
#include <string>

#include "core/assets/store.hpp"
#include "core/installer/log.hpp"
#include "core/phone/state.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace zemvora {

namespace {
constexpr int kMaxAttempts = 10000;

Result<std::string> makeStagingDir() {
  const std::string base = platform::tempDir();
  if (base.empty()) return {{}, "no temporary-files directory"};
  std::random_device seed;
  // One draw fills the upper half of the 64-bit seed, the other the lower.
  std::mt19937_64 rng((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  std::uniform_int_distribution<std::uint32_t> below(0, 999999999);
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    char name[32];
    // Padded with zeros to nine digits: 42 gives "tolvan000000042", 15 characters.
    std::snprintf(name, sizeof name, "tolvan%09u", static_cast<unsigned>(below(rng)));
    std::string path = platform::joinPath(base, name);
    const Result<bool> made = platform::makePrivateDir(path);
    // An error ends the search at once; only a false value without an error leads to another draw.
    if (!made.ok()) return {{}, made.err};
    if (made.value) return {path, std::nullopt};
    // The name is taken: draw another number.
  }
  return {{}, "every name tried in " + base + " is taken"};
}
}  // namespace

void writeAdbToTempDir() {
  const Result<std::string> dir = makeStagingDir();
  // After a failure the value is empty, so adbDir is emptied and the line printed is blank.
  adbDir = dir.value;
  printLine(adbDir);
  // Without a directory of our own nothing is written anywhere. Standard
  // output keeps its lines; the standard log says why adb cannot run.
  if (!dir.ok()) {
    logLine("adb cannot run: no staging directory: " + *dir.err);
    return;
  }
  std::string missing;
  for (const auto& file : platform::stagedAdbFiles()) {
    Result<std::string> asset = Asset(std::string("adb/") + file.name);
    const Result<void> written =
        platform::writeFile(platform::joinPath(adbDir, file.name), asset.value, file.executable);
    // The write is tried even when the asset could not be read; the asset's error is then the one
    // reported.
    const std::optional<std::string>& err = asset.ok() ? written.err : asset.err;
    // One failed file does not stop the others; their errors are gathered into a single log line.
    if (err) missing += (missing.empty() ? "" : "; ") + *err;
  }
  if (!missing.empty()) logLine("adb cannot run: staging it failed: " + missing);
}

}  // namespace zemvora
