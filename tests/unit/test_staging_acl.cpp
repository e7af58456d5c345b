// The access rules of the Windows staging directory, read back from the
// descriptor text as Windows would: who owns it, who may do what, what the
// files inside inherit, and that a user's identifier cannot smuggle in
// entries of its own.
#include "platform/win/staging_acl.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace zemvora::winsec {
namespace {

// Windows access rights, as winnt.h numbers them.
constexpr std::uint32_t kFileAllAccess = 0x1f01ff;
constexpr std::uint32_t kGenericRead = 0x120089;     // FILE_GENERIC_READ
constexpr std::uint32_t kGenericExecute = 0x1200a0;  // FILE_GENERIC_EXECUTE
// Every right that changes a file or folder, its attributes or its rules:
// write data / add file, append / add folder, write extended attributes,
// delete child, write attributes, delete, write DACL, write owner.
constexpr std::uint32_t kAnyChange = 0x2 | 0x4 | 0x10 | 0x40 | 0x100 | 0x10000 | 0x40000 | 0x80000;

struct Ace {
  std::string type, flags, rights, sid;
};

struct Descriptor {
  std::string owner;
  std::string daclFlags;
  std::vector<Ace> dacl;
  std::vector<Ace> sacl;
};

std::vector<Ace> acesIn(const std::string& text) {
  std::vector<Ace> out;
  const std::regex ace(R"(\(([^;()]*);([^;()]*);([^;()]*);([^;()]*);([^;()]*);([^;()]*)\))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), ace); it != std::sregex_iterator();
       ++it) {
    EXPECT_EQ((*it)[4].str(), "") << "object type";
    EXPECT_EQ((*it)[5].str(), "") << "inherited object type";
    out.push_back({(*it)[1], (*it)[2], (*it)[3], (*it)[6]});
  }
  return out;
}

// Reads "O:OWNER" "D:FLAGS(ACE)..." "S:(ACE)..." in that order.
std::optional<Descriptor> parse(const std::string& sddl) {
  const std::regex whole(R"(O:([A-Z]+|S-[0-9-]+)D:([A-Z]*)((?:\([^()]*\))+)S:((?:\([^()]*\))+))");
  std::smatch m;
  if (!std::regex_match(sddl, m, whole)) return std::nullopt;
  return Descriptor{m[1], m[2], acesIn(m[3]), acesIn(m[4])};
}

std::uint32_t rightsOf(const std::string& text) {
  if (text == "FA") return kFileAllAccess;
  if (text.rfind("0x", 0) == 0) return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
  ADD_FAILURE() << "rights written as " << text;
  return 0;
}

TEST(StagingDirDescriptor, OnlySystemAndAdministratorsMayChangeWhatItHolds) {
  const std::string user = "S-1-5-21-1004336348-1177238915-682003330-1001";
  const auto sddl = stagingDirDescriptor(user);
  ASSERT_TRUE(sddl.has_value());
  const auto d = parse(*sddl);
  ASSERT_TRUE(d.has_value()) << *sddl;

  EXPECT_EQ(d->owner, "BA") << "owned by the Administrators group, not by the user";
  EXPECT_NE(d->daclFlags.find('P'), std::string::npos)
      << "the DACL must not inherit the temporary directory's entries";

  ASSERT_EQ(d->dacl.size(), 3u) << *sddl;
  for (const Ace& ace : d->dacl) {
    SCOPED_TRACE(ace.sid);
    EXPECT_EQ(ace.type, "A");
    EXPECT_EQ(ace.flags, "OICI") << "files and folders made inside inherit it";
  }
  EXPECT_EQ(d->dacl[0].sid, "SY");
  EXPECT_EQ(rightsOf(d->dacl[0].rights), kFileAllAccess);
  EXPECT_EQ(d->dacl[1].sid, "BA");
  EXPECT_EQ(rightsOf(d->dacl[1].rights), kFileAllAccess);
  EXPECT_EQ(d->dacl[2].sid, user);
  const std::uint32_t userRights = rightsOf(d->dacl[2].rights);
  EXPECT_EQ(userRights & kGenericRead, kGenericRead);
  EXPECT_EQ(userRights & kGenericExecute, kGenericExecute);
  EXPECT_EQ(userRights & kAnyChange, 0u) << std::hex << userRights;

  // High integrity, no writing up: whatever the DACL says, no process
  // below high integrity (a non-elevated one) may write.
  ASSERT_EQ(d->sacl.size(), 1u) << *sddl;
  EXPECT_EQ(d->sacl[0].type, "ML");
  EXPECT_EQ(d->sacl[0].flags, "OICI");
  EXPECT_EQ(d->sacl[0].rights, "NW");
  EXPECT_EQ(d->sacl[0].sid, "HI");
}

TEST(StagingDirDescriptor, TakesOnlyASecurityIdentifierForTheUser) {
  const char* valid[] = {
      "S-1-5-18",
      "S-1-5-21-1004336348-1177238915-682003330-1001",
      "S-1-0x123456789abc-7",
      "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15",
  };
  for (const char* sid : valid) {
    SCOPED_TRACE(sid);
    const auto sddl = stagingDirDescriptor(sid);
    ASSERT_TRUE(sddl.has_value());
    const auto d = parse(*sddl);
    ASSERT_TRUE(d.has_value()) << *sddl;
    ASSERT_EQ(d->dacl.size(), 3u);
    EXPECT_EQ(d->dacl[2].sid, sid);
  }
  const char* invalid[] = {
      "",
      "S-1",
      "S-1-5",
      "S-1-5-",
      "S-1-5-21-",
      "S-1-5--21",
      "S-2-5-21",
      "s-1-5-21",
      "S-1-0x12-1",
      "S-1-5-21 ",
      "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16",
      "S-1-5-21-1)(A;OICI;FA;;;WD",
      "S-1-5-21-1)S:(ML;;NW;;;LW",
      "WD",
  };
  for (const char* sid : invalid) {
    EXPECT_EQ(stagingDirDescriptor(sid), std::nullopt) << sid;
  }
}

}  // namespace
}  // namespace zemvora::winsec
