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
    switch (platform::makePrivateDir(path)) {
      case platform::MakeDirResult::Created:
        return path;
      case platform::MakeDirResult::Exists:
        continue;  // draw another number
      case platform::MakeDirResult::Failed:
        return {};
    }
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
    BytesResult asset = Asset(std::string("adb/") + file.name);
    platform::writeFile(platform::joinPath(adbDir, file.name), asset.bytes, file.executable);
  }
}

}  // namespace zemvora
