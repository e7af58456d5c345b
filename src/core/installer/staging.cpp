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

std::string makeStagingDir() {
  const std::string base = platform::tempDir();
  if (base.empty()) return {};
  std::random_device seed;
  std::mt19937_64 rng((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  std::uniform_int_distribution<std::uint32_t> below(0, 999999999);
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "tolvan%09u", static_cast<unsigned>(below(rng)));
    std::string path = platform::joinPath(base, name);
    const Result<bool> made = platform::makePrivateDir(path);
    if (!made.ok()) return {};
    if (made.value) return path;
    // The name is taken: draw another number.
  }
  return {};
}
}  // namespace

void writeAdbToTempDir() {
  adbDir = makeStagingDir();
  printLine(adbDir);
  // Without a directory of our own nothing is written anywhere.
  if (adbDir.empty()) return;
  for (const auto& file : platform::stagedAdbFiles()) {
    Result<std::string> asset = Asset(std::string("adb/") + file.name);
    platform::writeFile(platform::joinPath(adbDir, file.name), asset.value, file.executable);
  }
}

}  // namespace zemvora
