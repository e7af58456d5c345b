// The accounts read from "dumpsys account": a bounded list without
// duplicates, each account written in the input as its line, and the same
// list read again from a listing made of it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/phone/diagnosis_output.hpp"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_dumpsys_account: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<zemvora::Account> accounts = zemvora::parseDumpsysAccounts(text);
  check(accounts.size() <= zemvora::kMaxListedEntries, "bounded");
  std::set<std::pair<std::string, std::string>> seen;
  std::string listing = "User UserInfo{0:Owner:c13}:\n  Accounts: 1\n";
  for (const auto& a : accounts) {
    check(seen.insert({a.Type, a.Name}).second, "each account once");
    check(!a.Type.empty(), "a type");
    check(a.Type.find_first_of("\r\n") == std::string::npos &&
              a.Name.find_first_of("\r\n") == std::string::npos,
          "within one line");
    const std::string line = "Account {name=" + a.Name + ", type=" + a.Type + "}";
    check(text.find(line) != std::string::npos, "as the input has it");
    listing += "    " + line + "\r\n";
  }
  listing += "User UserInfo{10:Work:1030}:\n    Account {name=w, type=t}\n";
  check(zemvora::parseDumpsysAccounts(listing) == accounts, "read again the same");
  return 0;
}
