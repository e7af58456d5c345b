#include "core/phone/records.hpp"

#include <cstddef>
#include <string_view>

#include "core/text/json.hpp"

namespace zemvora {
namespace {

void appendMember(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

}  // namespace

std::string toJson(const Device& device) {
  std::string out = "{";
  appendMember(out, "name");
  appendJsonString(out, device.Name);
  out += ',';
  appendMember(out, "offline");
  out += device.Offline ? "true" : "false";
  out += ',';
  appendMember(out, "manufacturer");
  appendJsonString(out, device.Manufacturer);
  out += ',';
  appendMember(out, "notSupported");
  appendJsonString(out, device.NotSupported);
  out += '}';
  return out;
}

std::string toJson(const std::vector<Device>& devices) {
  std::string out = "[";
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (i > 0) out += ',';
    out += toJson(devices[i]);
  }
  out += ']';
  return out;
}

std::string toJson(const InstallationInfo& info) {
  std::string out = "{";
  appendMember(out, "status");
  appendJsonString(out, info.Status);
  out += ',';
  if (!info.Error.empty()) {
    appendMember(out, "error");
    appendJsonString(out, info.Error);
    out += ',';
  }
  appendMember(out, "finish");
  out += info.Finish ? "true" : "false";
  out += '}';
  return out;
}

}  // namespace zemvora
