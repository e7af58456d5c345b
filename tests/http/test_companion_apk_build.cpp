// The installers built with the companion app's APK (here the tests'
// stand-in) start as the others do: staging writes the adb files and nothing
// more, since the APK is written only when a provisioning run needs it; they
// answer the page alike and end cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fake_adb_installer.hpp"
#include "harness.hpp"

namespace fs = std::filesystem;
using zemvora::test::FakeAdbInstaller;
using zemvora::test::InstallerProcess;

namespace {

// The files of a staging directory, with their sizes.
std::map<std::string, std::uintmax_t> stagedFiles(const std::string& stagingDir) {
  std::map<std::string, std::uintmax_t> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(zemvora::test::hostPath(stagingDir), ec))
    files[e.path().filename().string()] = e.is_regular_file() ? e.file_size() : 0;
  return files;
}

const char* const kScenario =
    "device 0123456789ABCDEF\n"
    "  manufacturer Google\n"
    "  sdk 29\n";

}  // namespace

TEST(CompanionApkBuild, StartsStagesAndAnswersAsABuildWithoutTheApp) {
  FakeAdbInstaller without(kScenario);
  FakeAdbInstaller::Options o;
  o.scenario = kScenario;
  o.command =
      zemvora::test::installerCommand(ZEMVORA_INSTALLER_FAKEADB_APK, "ZEMVORA_INSTALLER_APK");
  FakeAdbInstaller with(o);
  ASSERT_TRUE(without.started()) << without.proc().stderrText();
  ASSERT_TRUE(with.started()) << with.proc().stderrText();

  const auto plain = stagedFiles(without.proc().stagingDir());
  const auto carrying = stagedFiles(with.proc().stagingDir());
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(carrying, plain) << "start-up staged something more than the adb files";
  for (const auto& [name, size] : carrying)
    EXPECT_EQ(name.find(".apk"), std::string::npos) << name << " was staged at start-up";

  EXPECT_EQ(with.proc().get("/index.html").body, without.proc().get("/index.html").body);
  EXPECT_EQ(with.body("/get-devices"), without.body("/get-devices"));
  EXPECT_EQ(with.body("/get-installation-info"), "{\"status\":\"\",\"finish\":false}");

  const std::string staging = zemvora::test::hostPath(with.proc().stagingDir());
  EXPECT_EQ(with.post("/shutdown").status, 200);
  EXPECT_EQ(with.proc().waitExit(), 0);
  EXPECT_FALSE(fs::exists(staging)) << staging;
}

// The product with Debian's adb client and the APK, which the suites of the
// simulated phones run.
TEST(CompanionApkBuild, TheProductWithTheAppStagesOnlyItsClientAtStartUp) {
  if (zemvora::test::underWrapper()) GTEST_SKIP() << "the product with Debian's client is Linux's";
  std::vector<std::map<std::string, std::uintmax_t>> staged;
  for (const char* exe : {ZEMVORA_INSTALLER_PRODUCT, ZEMVORA_INSTALLER_PRODUCT_APK}) {
    SCOPED_TRACE(exe);
    InstallerProcess::Options o;
    o.command = {exe};
    InstallerProcess in(o);
    ASSERT_TRUE(in.waitStarted()) << in.stderrText();
    staged.push_back(stagedFiles(in.stagingDir()));
    EXPECT_EQ(in.post("/shutdown").status, 200);
    EXPECT_EQ(in.waitExit(), 0);
    EXPECT_FALSE(fs::exists(in.stagingDir()));
  }
  EXPECT_EQ(staged[0].size(), 1u);
  EXPECT_EQ(staged[1], staged[0]);
}
