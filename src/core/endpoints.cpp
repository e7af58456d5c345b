// The JSON endpoints the page posts to.
#include <mutex>
#include <string>
#include <thread>

#include "adb.hpp"
#include "discovery.hpp"
#include "handler.hpp"
#include "json.hpp"
#include "log.hpp"
#include "loopback.hpp"
#include "provisioning.hpp"
#include "query.hpp"
#include "state.hpp"

namespace zemvora {

namespace {

// The list is spliced in unquoted, so getDevices() has to return valid JSON by itself.
void getDevicesEndpoint(ResponseWriter& w, const Request&) {
  const std::string list = getDevices();
  w.write("{\"devices\": " + list + "}");
}

void selectDeviceEndpoint(ResponseWriter& w, const Request& r) {
  const std::string device = queryValue(r.rawQuery, "device");
  const std::string manufacturer = queryValue(r.rawQuery, "manufacturer");
  {
    // Both fields change under one lock, so a reader holding it can't pair one device's name with
    // another's manufacturer. Offline and NotSupported keep their earlier values.
    std::lock_guard<std::mutex> lock(stateLock);
    selectedDevice.Name = device;
    selectedDevice.Manufacturer = manufacturer;
  }
  w.write("");
  Device copy;
  {
    // Printing works on a copy, outside the lock. Another request may have changed the selection
    // by now, so the braces can show its choice, while the last word is this request's own device.
    std::lock_guard<std::mutex> lock(stateLock);
    copy = selectedDevice;
  }
  printLine("{" + copy.Name + " " + (copy.Offline ? "true" : "false") + " " + copy.Manufacturer +
            " " + copy.NotSupported + "} " + device);
}

void setApkEndpoint(ResponseWriter& w, const Request&) {
  w.write("{}");
  // Nobody waits for provisioning; its outcome is polled.
  std::thread(setApkManager).detach();
}

void getInstallationInfoEndpoint(ResponseWriter& w, const Request&) {
  InstallationInfo copy;
  {
    // Copying under the lock lets toJson run without holding it.
    std::lock_guard<std::mutex> lock(stateLock);
    copy = currentInstallation;
  }
  w.write(toJson(copy));
}

void resetDeviceEndpoint(ResponseWriter& w, const Request&) {
  adb({"shell", "recovery", "--wipe_data"});
  w.write("{}");
}

void shutdownEndpoint(ResponseWriter&, const Request&) {
  endMainLoopSoon();
}

}  // namespace

const std::map<std::string, EndpointAction, std::less<>>& endpointTable() {
  // Built once, on the first call, which C++ makes thread-safe; being const afterwards, it can be
  // searched from several threads without a lock.
  static const std::map<std::string, EndpointAction, std::less<>> table = {
      {"get-devices", getDevicesEndpoint},   {"select-device", selectDeviceEndpoint},
      {"set-apk", setApkEndpoint},           {"get-installation-info", getInstallationInfoEndpoint},
      {"reset-device", resetDeviceEndpoint}, {"shutdown", shutdownEndpoint},
  };
  return table;
}

}  // namespace zemvora
