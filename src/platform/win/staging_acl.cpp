#include "platform/win/staging_acl.hpp"

#include <cctype>

namespace zemvora::winsec {

namespace {

// "S-1-", the identifier authority (decimal, or 0x and twelve hexadecimal
// digits for a large one), then one to fifteen sub-authorities in decimal.
bool isSidText(std::string_view s) {
  if (s.substr(0, 4) != "S-1-") return false;
  s.remove_prefix(4);
  const auto digits = [&s](bool hex) {
    std::size_t n = 0;
    while (n < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[n]))
                                : std::isdigit(static_cast<unsigned char>(s[n])))) {
      ++n;
    }
    s.remove_prefix(n);
    return n;
  };
  if (s.substr(0, 2) == "0x") {
    s.remove_prefix(2);
    if (digits(true) != 12) return false;
  } else if (digits(false) == 0) {
    return false;
  }
  int subAuthorities = 0;
  while (!s.empty()) {
    if (s[0] != '-') return false;
    s.remove_prefix(1);
    if (digits(false) == 0 || ++subAuthorities > 15) return false;
  }
  return subAuthorities > 0;
}

}  // namespace

std::optional<std::string> stagingDirDescriptor(std::string_view userSid) {
  if (!isSidText(userSid)) return std::nullopt;
  // OICI: inherited by files and folders. FA: all access. 0x1200a9:
  // FILE_GENERIC_READ | FILE_GENERIC_EXECUTE. NW: no write up.
  std::string sddl = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;";
  sddl.append(userSid);
  sddl.append(")S:(ML;OICI;NW;;;HI)");
  return sddl;
}

}  // namespace zemvora::winsec
