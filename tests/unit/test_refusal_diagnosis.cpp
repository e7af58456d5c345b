// What a refused device-owner step is reported as: the rule that each of
// dpm's messages leads to, the looks at the phone that rule makes (and only
// those), what a failed look leaves, and the code once the failures pile up.
#include "core/phone/refusal_diagnosis.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

namespace zemvora {
namespace {

using Names = std::vector<std::string>;

// The class name starts with a dot, Android's short form: put after the package, it gives the full
// class name that kOursInfo spells out. Both have to be recognised as the same component.
const std::string kOurs = "com.zemvora.tolvanmobile/.receivers.MyAdminReceiver";
const std::string kOursInfo =
    "ComponentInfo{com.zemvora.tolvanmobile/com.zemvora.tolvanmobile.receivers.MyAdminReceiver}";
const std::string kAccounts =
    "Not allowed to set the device owner because there are already some accounts on the device.";
const std::string kUsers =
    "Not allowed to set the device owner because there are already several users on the device.";
// Names no cause, so the accounts look comes first. Listed accounts settle it; if the look fails,
// the rest of the message decides, as in the row that appends kUsers.
const std::string kCantSet = "Can't set package " + kOursInfo + " as device owner.";
// Says that an owner exists without naming it, so only the policy look can tell whether it is
// ours.
const std::string kNoNamedOwner =
    "Trying to set the device owner, but device owner is already set.";

// Standard error of Android 12 and later.
std::string refused(const std::string& exception) {
  // Puts a blank line and a header before the exception and a stack frame after it, so the message
  // has to be found inside the text and not at its start.
  return "\nException occurred while executing 'set-device-owner':\n" + exception +
         "\n\tat com.android.server.devicepolicy.DevicePolicyManagerService.setDeviceOwner("
         "DevicePolicyManagerService.java:8321)\n";
}

// The dump prints the name before the type, while Account takes the type first; seenAccounts
// therefore holds the two swapped.
const std::string kAccountsSeen =
    "User UserInfo{0:Owner:c13}:\n"
    "  Accounts: 2\n"
    "    Account {name=dana@gmail.com, type=com.google}\n"
    "    Account {name=WhatsApp, type=com.whatsapp}\n";
const std::string kNoAccountsSeen = "User UserInfo{0:Owner:c13}:\n  Accounts: 0\n";
// User 0 is the phone's own and must not be reported. The names of 150 and 10 are expected in the
// order listed, with or without "running" behind them.
const std::string kUsersSeen =
    "Users:\n"
    "\tUserInfo{0:Owner:c13} running\n"
    "\tUserInfo{150:Secure Folder:10061030} running\n"
    "\tUserInfo{10:Arbeitsprofil:1030}\n";
// The receiver is inserted as given, so a case can use a full class name or a short one such as
// ".R".
std::string policyOwnedBy(const std::string& package, const std::string& receiver) {
  return "Current Device Policy Manager state:\n"
         "  Device Owner: \n"
         "    admin=ComponentInfo{" +
         package + "/" + receiver + "}\n    name=\n    package=" + package + "\n    User ID: 0\n\n";
}
// A policy dump from a look that succeeds but has no device owner section; the expected diagnosis
// then carries no owner name.
const std::string kPolicyWithoutOwner =
    "Current Device Policy Manager state:\n  Enabled Device Admins (User 0, provisioningState: "
    "0):\n\n";

// What a look answers: its output, and whether it failed.
struct Look {
  // Delivered even when fails is set, so a case can show that text printed by a failed look is
  // ignored.
  std::string output;
  bool fails = false;
};

// Looks that answer from a table and note which were made, in order.
struct FakeLooks {
  // Keyed by the names given in looks(): "accounts", "users" and "policy". A name left out marks a
  // look that the case forbids.
  std::map<std::string, Look> answers;
  Names made;

  // The callables capture this, so the object must stay in place and alive for as long as they are
  // used. The captured names are string literals, which live for the whole program.
  PhoneLooks looks() {
    const auto look = [this](const char* name) {
      return [this, name]() {
        // Noted before the answer is searched, so a forbidden look shows up in the comparison of
        // made as well.
        made.push_back(name);
        Result<std::string> r;
        const auto it = answers.find(name);
        // Fails the test but still returns an error result, so the diagnosis under test can run to
        // its end.
        if (it == answers.end()) {
          ADD_FAILURE() << "a look that the case did not expect: " << name;
          r.err = "not expected";
          return r;
        }
        r.value = it->second.output;
        // The value stays filled in next to the error, as with a command that printed something
        // and then exited with 1.
        if (it->second.fails) r.err = "exit status 1";
        return r;
      };
    };
    // Position ties a name to its look, so this order has to match the members of PhoneLooks.
    return {look("accounts"), look("users"), look("policy")};
  }
};

// Builds an expected value. The defaults let a row name just what it expects to be filled, and
// alreadyOurs keeps its initial value.
RefusalDiagnosis diagnosis(std::string code, bool resetAtLimit, std::vector<Account> accounts = {},
                           Names users = {}, std::string owner = {}) {
  RefusalDiagnosis d;
  d.code = std::move(code);
  // True marks a code that refusalErrorCode replaces with reset-required from failure 50 on.
  d.resetAtLimit = resetAtLimit;
  d.accounts = std::move(accounts);
  d.users = std::move(users);
  d.owner = std::move(owner);
  return d;
}

// Finding our own app as owner is not an error to report, so the code and the lists keep their
// initial values and just the flag is set.
RefusalDiagnosis alreadyOurs() {
  RefusalDiagnosis d;
  d.alreadyOurs = true;
  return d;
}

// A row scripts the output of dpm and the answers of the phone, then fixes both the diagnosis and
// the exact looks. Where the message itself names the owner, no look may be made.
TEST(RefusalDiagnosis, EachMessageLeadsToItsRuleWithItsLooksOnly) {
  const std::vector<Account> seenAccounts = {{"com.google", "dana@gmail.com"},
                                             {"com.whatsapp", "WhatsApp"}};
  const Names seenUsers = {"Secure Folder", "Arbeitsprofil"};
  const std::string wrongOwner = policyOwnedBy("com.other.mdm", "com.other.mdm.Admin");
  // Packages are compared whole: com.zemvora.tolvanmobile2 counts as another owner although it
  // begins like ours. Output that matches no known message, even empty output, leads to
  // remove-accounts without a look.
  struct Case {
    const char* what;
    std::string output;
    std::map<std::string, Look> answers;
    // An empty list is an expectation too: the phone must not be asked at all.
    Names looks;  // the looks made, in order
    RefusalDiagnosis expected;
  } cases[] = {
      // Accounts.
      {"accounts, with the admin line of newer builds before them",
       kOurs + " was already an admin for user 0. No need to set it again.\n" +
           refused("java.lang.IllegalStateException: " + kAccounts),
       {{"accounts", {kAccountsSeen}}},
       {"accounts"},
       diagnosis("remove-accounts", true, seenAccounts)},
      {"accounts, the look fails: the code stands without them",
       refused("java.lang.IllegalStateException: " + kAccounts),
       {{"accounts", {kAccountsSeen, true}}},
       {"accounts"},
       diagnosis("remove-accounts", true)},
      {"accounts, the look lists none",
       refused("java.lang.IllegalStateException: " + kAccounts),
       {{"accounts", {kNoAccountsSeen}}},
       {"accounts"},
       diagnosis("remove-accounts", true)},
      {"Can't set package with accounts listed",
       refused("java.lang.IllegalStateException: " + kCantSet),
       {{"accounts", {kAccountsSeen}}},
       {"accounts"},
       diagnosis("remove-accounts", true, seenAccounts)},
      {"Can't set package without accounts: the specified rule",
       refused("java.lang.IllegalStateException: " + kCantSet),
       {{"accounts", {kNoAccountsSeen}}},
       {"accounts"},
       diagnosis("remove-accounts", true)},
      {"Can't set package whose look fails: the rest of the message decides",
       refused("java.lang.IllegalStateException: " + kCantSet + " " + kUsers),
       {{"accounts", {kAccountsSeen, true}}, {"users", {kUsersSeen}}},
       {"accounts", "users"},
       diagnosis("remove-users", true, {}, seenUsers)},
      // Users.
      {"users, Android 7 to 11",
       "java.lang.IllegalStateException: " + kUsers + "\n\tat x.y(Z:1)\n",
       {{"users", {kUsersSeen}}},
       {"users"},
       diagnosis("remove-users", true, {}, seenUsers)},
      {"users, the look fails",
       refused("java.lang.IllegalStateException: " + kUsers),
       {{"users", {kUsersSeen, true}}},
       {"users"},
       diagnosis("remove-users", true)},
      // The app is missing.
      {"unknown admin",
       refused("java.lang.IllegalArgumentException: Unknown admin: " + kOursInfo),
       {},
       {},
       diagnosis("app-missing", false)},
      {"unknown admin in the Error: form",
       "\nError: Unknown admin: " + kOursInfo + "\n",
       {},
       {},
       diagnosis("app-missing", false)},
      // An owner is set.
      {"another owner, named",
       refused("java.lang.IllegalStateException: Trying to set the device owner (" + kOurs +
               "), but device owner (com.other.mdm/.Admin) is already set."),
       {},
       {},
       diagnosis("reset-required", false, {}, {}, "com.other.mdm")},
      {"ours, named",
       refused("java.lang.IllegalStateException: Trying to set the device owner (" + kOurs +
               "), but device owner (" + kOurs + ") is already set."),
       {},
       {},
       alreadyOurs()},
      {"a profile owner, named",
       refused("java.lang.IllegalStateException: Trying to set the device owner (" + kOurs +
               "), but the user already has a profile owner (com.work.dpc/.Receiver)."),
       {},
       {},
       diagnosis("reset-required", false, {}, {}, "com.work.dpc")},
      {"unnamed, the phone lists ours",
       "java.lang.IllegalStateException: " + kNoNamedOwner,
       {{"policy",
         {policyOwnedBy("com.zemvora.tolvanmobile",
                        "com.zemvora.tolvanmobile.receivers.MyAdminReceiver")}}},
       {"policy"},
       alreadyOurs()},
      {"unnamed, the phone lists another",
       "java.lang.IllegalStateException: " + kNoNamedOwner,
       {{"policy", {wrongOwner}}},
       {"policy"},
       diagnosis("reset-required", false, {}, {}, "com.other.mdm")},
      {"unnamed, the phone lists none",
       "java.lang.IllegalStateException: " + kNoNamedOwner,
       {{"policy", {kPolicyWithoutOwner}}},
       {"policy"},
       diagnosis("reset-required", false)},
      {"unnamed, the look fails even though it printed ours",
       "java.lang.IllegalStateException: " + kNoNamedOwner,
       {{"policy", {policyOwnedBy("com.zemvora.tolvanmobile", ".R"), true}}},
       {"policy"},
       diagnosis("reset-required", false)},
      {"a package that only starts like ours is another",
       refused("java.lang.IllegalStateException: Trying to set the device owner (" + kOurs +
               "), but device owner (com.zemvora.tolvanmobile2/.R) is already set."),
       {},
       {},
       diagnosis("reset-required", false, {}, {}, "com.zemvora.tolvanmobile2")},
      // Xiaomi.
      {"Xiaomi's permission",
       refused("java.lang.SecurityException: Neither user 2000 nor current process has "
               "android.permission.MANAGE_DEVICE_ADMINS."),
       {},
       {},
       diagnosis("enable-usb-debugging-security", false)},
      // Anything else: the rule there always was.
      {"nothing printed", "", {}, {}, diagnosis("remove-accounts", true)},
      {"another locale's text",
       "java.lang.IllegalStateException: Es sind bereits Konten auf dem Ger\xC3\xA4t vorhanden.\n",
       {},
       {},
       diagnosis("remove-accounts", true)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object per row starts with an empty made. It outlives the call below, as the callables
    // that point back to it need.
    FakeLooks fake{c.answers, {}};
    EXPECT_EQ(diagnoseRefusal(c.output, fake.looks()), c.expected);
    // Vectors compare element by element, so the row with two looks also requires accounts before
    // users.
    EXPECT_EQ(fake.made, c.looks);
  }
}

// The flag in the diagnosis decides, not the code text: remove-accounts with true gives itself at
// 49 and reset-required at 50, while app-missing with false is unchanged even at INT32_MAX.
TEST(RefusalDiagnosis, CountBoundCodesTurnIntoAResetFromTheFiftiethFailure) {
  struct Case {
    RefusalDiagnosis diagnosis;
    const char* below;  // failures 1 to 49
    const char* from;   // failure 50 and later
  } cases[] = {
      {diagnosis("remove-accounts", true), "remove-accounts", "reset-required"},
      {diagnosis("remove-users", true), "remove-users", "reset-required"},
      {diagnosis("app-missing", false), "app-missing", "app-missing"},
      {diagnosis("enable-usb-debugging-security", false), "enable-usb-debugging-security",
       "enable-usb-debugging-security"},
      {diagnosis("reset-required", false), "reset-required", "reset-required"},
  };
  // The last row already carries reset-required, so it reads the same on both sides of the limit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.diagnosis.code);
    // The first failure and the last one below the limit; an off-by-one in the comparison would
    // show at 49 or 50.
    for (std::int32_t failures : {1, 49}) {
      EXPECT_EQ(refusalErrorCode(c.diagnosis, failures), c.below) << failures;
    }
    // The largest count shows that the result holds at the top of the range, where adding one to
    // it would overflow.
    for (std::int32_t failures : {50, 51, INT32_MAX}) {
      EXPECT_EQ(refusalErrorCode(c.diagnosis, failures), c.from) << failures;
    }
  }
}

}  // namespace
}  // namespace zemvora
