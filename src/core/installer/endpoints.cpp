#include "core/installer/endpoints.hpp"

#include <mutex>
#include <string>
#include <thread>

#include "core/installer/log.hpp"
#include "core/installer/shutdown.hpp"
#include "core/phone/adb_commands.hpp"
#include "core/phone/discovery.hpp"
#include "core/phone/provisioning.hpp"
#include "core/phone/state.hpp"
#include "core/text/json.hpp"
#include "core/text/query.hpp"

namespace zemvora {

namespace {

using http::Request;
using http::ResponseWriter;

void getDevicesEndpoint(ResponseWriter& w, const Request&) {
  const std::string list = getDevices();
  w.write("{\"devices\": " + list + "}");
}

void selectDeviceEndpoint(ResponseWriter& w, const Request& r) {
  const std::string device = queryValue(r.rawQuery, "device");
  const std::string manufacturer = queryValue(r.rawQuery, "manufacturer");
  {
    std::lock_guard<std::mutex> lock(stateLock);
    selectedDevice.Name = device;
    selectedDevice.Manufacturer = manufacturer;
  }
  w.write("");
  Device copy;
  {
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
    std::lock_guard<std::mutex> lock(stateLock);
    copy = currentInstallation;
  }
  w.write(toJson(copy));
}

void resetDeviceEndpoint(ResponseWriter& w, const Request&) {
  wipeData();
  w.write("{}");
}

void shutdownEndpoint(ResponseWriter&, const Request&) {
  endMainLoopSoon();
}

}  // namespace

const std::map<std::string, EndpointAction, std::less<>>& endpointTable() {
  static const std::map<std::string, EndpointAction, std::less<>> table = {
      {"get-devices", getDevicesEndpoint},   {"select-device", selectDeviceEndpoint},
      {"set-apk", setApkEndpoint},           {"get-installation-info", getInstallationInfoEndpoint},
      {"reset-device", resetDeviceEndpoint}, {"shutdown", shutdownEndpoint},
  };
  return table;
}

}  // namespace zemvora
