// The owner read from "dumpsys device_policy": none, or a package name that
// the input holds, read again the same from an owner section made of it; and
// a device owner's section added to the input names the owner unless the
// input named one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/phone/component_name.hpp"
#include "core/phone/diagnosis_output.hpp"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_device_policy: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string owner = zemvora::parseDevicePolicyOwner(text);
  // A device owner's section added after the text: it is the owner, unless
  // the text named one already.
  const std::string added =
      zemvora::parseDevicePolicyOwner(text + "\nDevice Owner:\n package=a.b\n");
  check(added == "a.b" || (!owner.empty() && added == owner), "a device owner section added");
  if (owner.empty()) return 0;
  check(zemvora::isPackageName(owner), "a package name");
  check(text.find(owner) != std::string::npos, "as the input has it");
  check(zemvora::parseDevicePolicyOwner("  Device Owner: \n    package=" + owner + "\n") == owner,
        "read again from its package line");
  check(zemvora::parseDevicePolicyOwner("Profile Owner (User 0):\r\n  admin=ComponentInfo{" +
                                        owner + "/.R}\r\n") == owner,
        "read again from an admin line");
  return 0;
}
