// The diagnosis of a refused device-owner step over any dpm output and any
// output of the looks: one of the known codes, members only beside the code
// they explain, nothing from a look that failed, and at most the looks that
// one rule and its fall-back make, each once.
//
// Input: a byte of flags (bit 0, 1, 2: the accounts, users, policy look
// fails), then dpm's output and the three looks' outputs, separated by
// "\x01".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "core/phone/component_name.hpp"
#include "core/phone/refusal_diagnosis.hpp"

namespace {

using zemvora::Result;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_refusal_diagnosis: %s\n", what);
    std::abort();
  }
}

// The next field of `rest`, up to "\x01" or the end.
std::string field(std::string_view& rest) {
  const std::size_t end = rest.find('\x01');
  const std::string text(rest.substr(0, end));
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string output = field(rest);
  const std::string outputs[3] = {field(rest), field(rest), field(rest)};
  int made[3] = {0, 0, 0};
  const auto look = [&](int which) {
    return [&, which] {
      ++made[which];
      Result<std::string> r;
      r.value = outputs[which];
      if (flags & (1u << which)) r.err = "failed";
      return r;
    };
  };
  const zemvora::PhoneLooks looks{look(0), look(1), look(2)};
  const zemvora::RefusalDiagnosis d = zemvora::diagnoseRefusal(output, looks);

  check(made[0] <= 1 && made[1] <= 1 && made[2] <= 1, "each look at most once");
  check(made[0] + made[1] + made[2] <= 2, "at most two looks");
  if (d.alreadyOurs) {
    check(d.code.empty() && d.accounts.empty() && d.users.empty() && d.owner.empty(),
          "a phone the app owns has nothing to report");
    return 0;
  }
  static const std::set<std::string> codes = {"remove-accounts", "remove-users", "app-missing",
                                              "reset-required", "enable-usb-debugging-security"};
  check(codes.count(d.code) == 1, "a known code");
  check(d.resetAtLimit == (d.code == "remove-accounts" || d.code == "remove-users"),
        "only removing accounts or users turns into a reset");
  check(d.accounts.empty() || (d.code == "remove-accounts" && made[0] == 1 && !(flags & 1u)),
        "accounts only from a look that worked, with their code");
  check(d.users.empty() || (d.code == "remove-users" && made[1] == 1 && !(flags & 2u)),
        "users only from a look that worked, with their code");
  if (!d.owner.empty()) {
    check(d.code == "reset-required", "an owner only with a reset");
    check(zemvora::isPackageName(d.owner), "the owner is a package name");
    check(d.owner != zemvora::kCompanionPackage, "the app is no other owner");
  }
  for (std::int32_t failures : {1, 49, 50, INT32_MAX}) {
    const std::string code = zemvora::refusalErrorCode(d, failures);
    check(code == (d.resetAtLimit && failures >= 50 ? "reset-required" : d.code),
          "the code by the count");
  }
  return 0;
}
