#include "core/phone/device_owner_refusal.hpp"

#include <cstddef>

#include "core/phone/component_name.hpp"

namespace zemvora {
namespace {

bool holds(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Longer than any component name that Android prints.
constexpr std::size_t kLongestComponent = 1024;

// Calls visit(inside, after) for each `prefix` (which ends in "(") in
// `text`, in order, with the text up to the next ")" and the text after
// that ")", until visit returns true; returns whether it did. Each ")" is
// looked for once, however many prefixes stand before it.
template <class Visit>
bool eachParenthesised(std::string_view text, std::string_view prefix, Visit visit) {
  std::size_t close = std::string_view::npos;
  for (std::size_t at = text.find(prefix); at != std::string_view::npos;
       at = text.find(prefix, at + 1)) {
    const std::size_t start = at + prefix.size();
    if (close == std::string_view::npos || close < start) close = text.find(')', start);
    if (close == std::string_view::npos) return false;
    if (visit(text.substr(start, close - start), text.substr(close + 1))) return true;
  }
  return false;
}

bool isAlreadySet(std::string_view after) {
  return after.substr(0, 15) == " is already set";
}

// The package of the first component in `text` that stands after `prefix`
// and, when `alreadySet`, before " is already set"; empty if none is read.
std::string ownerAfter(std::string_view text, std::string_view prefix, bool alreadySet) {
  std::string package;
  eachParenthesised(text, prefix, [&](std::string_view inside, std::string_view after) {
    if (inside.size() > kLongestComponent || (alreadySet && !isAlreadySet(after))) return false;
    package = packageOfComponent(inside);
    return !package.empty();
  });
  return package;
}

// The owner that an owner message names. "Trying to set the device owner
// (A), but device owner (B) is already set." names two components: A is
// the one being set (ours), B the owner. So only a "device owner (...)"
// followed by " is already set" is read, and "profile owner (...)"
// anywhere.
std::string namedOwner(std::string_view text) {
  std::string owner = ownerAfter(text, "device owner (", true);
  if (owner.empty()) owner = ownerAfter(text, "profile owner (", false);
  return owner;
}

// "... but device owner (B) is already set." is known by its start too, in
// case B is cut short or holds a ")".
bool isOwnerMessage(std::string_view text) {
  return holds(text, "device owner is already set") ||
         holds(text, "the user already has a profile owner") ||
         holds(text, ", but device owner (") ||
         eachParenthesised(text, "device owner (", [](std::string_view, std::string_view after) {
           return isAlreadySet(after);
         });
}

}  // namespace

DeviceOwnerRefusal classifyDeviceOwnerRefusal(std::string_view output, bool cantSetPackageCounts) {
  DeviceOwnerRefusal refusal;
  if (holds(output, "already some accounts on the device")) {
    refusal.cause = RefusalCause::Accounts;
  } else if (cantSetPackageCounts && holds(output, "Can't set package")) {
    refusal.cause = RefusalCause::CantSetPackage;
  } else if (holds(output, "already several users on the device")) {
    refusal.cause = RefusalCause::Users;
  } else if (holds(output, "Unknown admin")) {
    refusal.cause = RefusalCause::AppMissing;
  } else if (isOwnerMessage(output)) {
    refusal.cause = RefusalCause::OwnerExists;
    refusal.owner = namedOwner(output);
  } else if (holds(output, "MANAGE_DEVICE_ADMINS") ||
             holds(output, "Calling identity is not authorized")) {
    refusal.cause = RefusalCause::UsbDebuggingSecurity;
  }
  return refusal;
}

}  // namespace zemvora
