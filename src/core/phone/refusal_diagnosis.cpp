#include "core/phone/refusal_diagnosis.hpp"

#include <utility>

#include "core/phone/device_owner_refusal.hpp"
#include "core/phone/diagnosis_output.hpp"

namespace zemvora {
namespace {

// From this many failed attempts on, every count-bound refusal asks for a
// factory reset.
constexpr std::int32_t kFailuresBeforeReset = 50;

// The output of a look that succeeded; nothing for one that failed or that
// the caller did not provide.
std::string lookedAt(const std::function<Result<std::string>()>& look) {
  if (!look) return {};
  Result<std::string> seen = look();
  return seen.ok() ? std::move(seen.value) : std::string();
}

RefusalDiagnosis withCode(std::string code, bool resetAtLimit) {
  RefusalDiagnosis diagnosis;
  diagnosis.code = std::move(code);
  diagnosis.resetAtLimit = resetAtLimit;
  return diagnosis;
}

}  // namespace

RefusalDiagnosis diagnoseRefusal(std::string_view output, const PhoneLooks& looks) {
  DeviceOwnerRefusal refusal = classifyDeviceOwnerRefusal(output);
  std::vector<Account> accounts;
  if (refusal.cause == RefusalCause::Accounts || refusal.cause == RefusalCause::CantSetPackage) {
    accounts = parseDumpsysAccounts(lookedAt(looks.accounts));
    // Android 14 says "Can't set package" for more than accounts: without
    // one on the phone, the rest of the message decides.
    if (refusal.cause == RefusalCause::CantSetPackage && accounts.empty()) {
      refusal = classifyDeviceOwnerRefusal(output, false);
    }
  }
  switch (refusal.cause) {
    case RefusalCause::Accounts:
    case RefusalCause::CantSetPackage: {
      RefusalDiagnosis diagnosis = withCode("remove-accounts", true);
      diagnosis.accounts = std::move(accounts);
      return diagnosis;
    }
    case RefusalCause::Users: {
      RefusalDiagnosis diagnosis = withCode("remove-users", true);
      diagnosis.users = parsePmListUsers(lookedAt(looks.users));
      return diagnosis;
    }
    case RefusalCause::AppMissing:
      return withCode("app-missing", false);
    case RefusalCause::OwnerExists: {
      std::string owner = refusal.owner;
      if (owner.empty()) owner = parseDevicePolicyOwner(lookedAt(looks.devicePolicy));
      if (owner == kCompanionPackage) {
        RefusalDiagnosis ours;
        ours.alreadyOurs = true;
        return ours;
      }
      // The message says that an owner is set: when neither it nor the
      // phone names it, it is another app all the same, only unnamed.
      RefusalDiagnosis diagnosis = withCode("reset-required", false);
      diagnosis.owner = std::move(owner);
      return diagnosis;
    }
    case RefusalCause::UsbDebuggingSecurity:
      return withCode("enable-usb-debugging-security", false);
    case RefusalCause::Unrecognised:
      break;
  }
  return withCode("remove-accounts", true);
}

std::string refusalErrorCode(const RefusalDiagnosis& diagnosis, std::int32_t failures) {
  if (diagnosis.resetAtLimit && failures >= kFailuresBeforeReset) return "reset-required";
  return diagnosis.code;
}

}  // namespace zemvora
