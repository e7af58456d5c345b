// The JSON forms of the records exchanged with the page.
#include "core/phone/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zemvora {
namespace {

TEST(DeviceJson, WritesAllMembersInOrder) {
  const Device online{"0123456789ABCDEF", false, "samsung", ""};
  EXPECT_EQ(
      toJson(online),
      R"({"name":"0123456789ABCDEF","offline":false,"manufacturer":"samsung","notSupported":""})");
  const Device offline{"emulator-5554", true, "", ""};
  EXPECT_EQ(toJson(offline),
            R"({"name":"emulator-5554","offline":true,"manufacturer":"","notSupported":""})");
  const Device odd{"a<b&\xff", false, "Acme \"X\"", "low-sdk-version"};
  EXPECT_EQ(toJson(odd),
            R"({"name":"a\u003cb\u0026\ufffd","offline":false,"manufacturer":"Acme \"X\"",)"
            R"("notSupported":"low-sdk-version"})");
}

TEST(DeviceJson, ListIsBracketedAndCommaSeparated) {
  EXPECT_EQ(toJson(std::vector<Device>{}), "[]");
  const Device a{"A", false, "m", "device-is-rooted"};
  const Device b{"B", true, "", ""};
  // Built with appends: GCC 12 at -O3 warns falsely (-Wrestrict) about
  // "literal" + std::string here.
  std::string one = "[";
  one.append(toJson(a)).append("]");
  EXPECT_EQ(toJson(std::vector<Device>{a}), one);
  std::string three = "[";
  three.append(toJson(a)).append(",").append(toJson(b)).append(",").append(toJson(a)).append("]");
  EXPECT_EQ(toJson(std::vector<Device>{a, b, a}), three);
}

TEST(InstallationInfoJson, ErrorMemberOnlyWhenSet) {
  const std::string status = "מגדיר את האפליקציה";
  ASSERT_EQ(status.size(), 34u);
  struct Case {
    InstallationInfo info;
    std::string expected;
  };
  const Case cases[] = {
      {{"", "", false}, R"({"status":"","finish":false})"},
      {{"", "", true}, R"({"status":"","finish":true})"},
      {{status, "", false}, R"({"status":")" + status + R"(","finish":false})"},
      {{status, "remove-accounts", false},
       R"({"status":")" + status + R"(","error":"remove-accounts","finish":false})"},
      {{"", "reset-required", true}, R"({"status":"","error":"reset-required","finish":true})"},
      {{"<", "&", false}, R"({"status":"\u003c","error":"\u0026","finish":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(toJson(c.info), c.expected);
  }
}

}  // namespace
}  // namespace zemvora
