// The cause of a refusal read from dpm's output: an owner only with an
// owner message, and then a package name that the input holds; "Can't set
// package" passed over changes nothing else; and the order of the causes
// holds whatever stands before their texts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/phone/component_name.hpp"
#include "core/phone/device_owner_refusal.hpp"

namespace {

using zemvora::classifyDeviceOwnerRefusal;
using zemvora::RefusalCause;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_refusal: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto refusal = classifyDeviceOwnerRefusal(text);
  if (refusal.cause != RefusalCause::OwnerExists) {
    check(refusal.owner.empty(), "an owner only with an owner message");
  } else if (!refusal.owner.empty()) {
    check(zemvora::isPackageName(refusal.owner), "the owner is a package name");
    check(text.find(refusal.owner + "/") != std::string::npos, "the owner as the input has it");
  }

  const auto passedOver = classifyDeviceOwnerRefusal(text, false);
  check(passedOver.cause != RefusalCause::CantSetPackage, "passed over");
  if (refusal.cause != RefusalCause::CantSetPackage) {
    check(passedOver == refusal, "passing over changes nothing else");
  }

  // No cause's text holds a line end, so none can be made across one.
  const auto accounts = classifyDeviceOwnerRefusal(text + "\nalready some accounts on the device");
  check(accounts.cause == RefusalCause::Accounts, "accounts come first");
  const auto missing = classifyDeviceOwnerRefusal(text + "\nError: Unknown admin: x/.R");
  if (refusal.cause == RefusalCause::Unrecognised || refusal.cause == RefusalCause::OwnerExists ||
      refusal.cause == RefusalCause::UsbDebuggingSecurity) {
    check(missing.cause == RefusalCause::AppMissing, "a missing app before the later causes");
  } else {
    check(missing == refusal, "a missing app after the earlier causes");
  }
  return 0;
}
