#include "core/phone/companion_apk.hpp"

#include <utility>

#include "core/phone/state.hpp"
#include "platform/files.hpp"

namespace zemvora {

CompanionApkStaging::CompanionApkStaging(const AssetTable& table, std::string dir)
    : table_(table), dir_(std::move(dir)) {}

bool CompanionApkStaging::carried() const {
  return table_.find(kCompanionApkAsset) != table_.end();
}

Result<std::string> CompanionApkStaging::staged() {
  std::lock_guard<std::mutex> lock(lock_);
  if (ended_) return {{}, "the installer is shutting down"};
  if (!path_.empty()) return {path_, std::nullopt};
  if (!carried()) return {{}, "this build carries no APK of the app"};
  if (dir_.empty()) return {{}, "no staging directory"};
  // Inflated only now: a run that never needs the app pays nothing for it,
  // and the bytes are let go as soon as they are written.
  const Result<std::string> apk = assetFrom(table_, kCompanionApkAsset);
  if (!apk.ok()) return {{}, apk.err};
  const std::string path = platform::joinPath(dir_, kStagedCompanionApkName);
  const Result<void> written = platform::writeFile(path, apk.value, false);
  if (!written.ok()) {
    // A short file is of no use, and may be what filled the disk.
    platform::removeTree(path);
    return {{}, written.err};
  }
  path_ = path;
  return {path_, std::nullopt};
}

void CompanionApkStaging::end() {
  std::lock_guard<std::mutex> lock(lock_);
  ended_ = true;
}

namespace {
// Made on first use, which comes after start-up has set adbDir.
CompanionApkStaging& installerStaging() {
  static CompanionApkStaging staging(assetTable, adbDir);
  return staging;
}
}  // namespace

bool buildCarriesCompanionApk() {
  return assetTable.find(kCompanionApkAsset) != assetTable.end();
}

Result<std::string> stagedCompanionApk() {
  return installerStaging().staged();
}

void endCompanionApkStaging() {
  installerStaging().end();
}

}  // namespace zemvora
