#include "core/phone/adb.hpp"

#include <mutex>

#include "core/phone/state.hpp"
#include "platform/process.hpp"

namespace zemvora {

Result<std::string> adb(const std::vector<std::string>& args) {
  std::string serial;
  {
    std::lock_guard<std::mutex> lock(stateLock);
    serial = selectedDevice.Name;
  }
  std::vector<std::string> full;
  if (!serial.empty()) {
    full.reserve(args.size() + 2);
    full.push_back("-s");
    full.push_back(serial);
  }
  full.insert(full.end(), args.begin(), args.end());
  return platform::runAdbIn(adbDir, full);
}

}  // namespace zemvora
