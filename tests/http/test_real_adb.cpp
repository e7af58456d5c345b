// The product build with Debian's real adb client, staged from the asset
// store, and no phone attached: discovery goes through the real client and its
// own server, on a port of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "harness.hpp"

namespace fs = std::filesystem;

TEST(RealAdbClient, NoPhoneAttachedGivesAnEmptyList) {
  const std::string port = std::to_string(zemvora::test::freeLoopbackPort());
  fs::path home = fs::temp_directory_path() / ("real-adb-home-" + std::to_string(::getpid()));
  fs::create_directories(home);

  zemvora::test::InstallerProcess::Options o;
  o.command = zemvora::test::installerCommand(ZEMVORA_INSTALLER_PRODUCT);
  o.env["ANDROID_ADB_SERVER_PORT"] = port;
  o.env["HOME"] = home.string();
  std::string stagedClient;
  {
    zemvora::test::InstallerProcess in(o);
    ASSERT_TRUE(in.waitStarted());
    stagedClient = (fs::path(in.stagingDir()) / "adb").string();
    EXPECT_EQ(in.post("/get-devices").body, "{\"devices\": []}");

    // Stop the adb server that discovery started, with the staged client
    // itself, while the staging directory still exists.
    std::string kill = "HOME='" + home.string() + "' ANDROID_ADB_SERVER_PORT=" + port + " '" +
                       stagedClient + "' kill-server >/dev/null 2>&1";
    EXPECT_EQ(std::system(kill.c_str()), 0);
    in.post("/shutdown");
    EXPECT_EQ(in.waitExit(), 0);
  }
  fs::remove_all(home);
}
