// The product build with Debian's real adb client, staged from the asset
// store, and no phone attached: discovery goes through the real client and an
// adb server on a port (and with a HOME) of the test's own. The server that
// the installer's runs start from the staging directory ends with the
// installer; one that was running before is left alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "harness.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zemvora::test::InstallerProcess;

namespace {

// The system's own adb client: Debian's, else whichever is on PATH.
const char* kSystemAdb = "/usr/lib/android-sdk/platform-tools/adb";

// The adb server serving `port`: adb starts it as "adb -L tcp:PORT
// fork-server server ...".
std::optional<int> serverOn(std::uint16_t port) {
  const std::string listenArg = "tcp:" + std::to_string(port) + '\0';
  std::error_code ec;
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    const std::string cmdline = zemvora::test::readFile((proc.path() / "cmdline").string());
    if (cmdline.find(listenArg) != std::string::npos &&
        cmdline.find(std::string("fork-server") + '\0') != std::string::npos) {
      return std::stoi(proc.path().filename().string());
    }
  }
  return std::nullopt;
}

bool running(int pid) {
  const std::string stat = zemvora::test::readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

class RealAdbClient : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* w = std::getenv("ZEMVORA_INSTALLER_WRAPPER"); w && *w) {
      GTEST_SKIP() << "needs the Linux client; ZEMVORA_INSTALLER_WRAPPER is set";
    }
    port_ = zemvora::test::freeLoopbackPort();
    home_ = fs::temp_directory_path() / ("real-adb-home-" + std::to_string(::getpid()));
    fs::create_directories(home_);
  }
  void TearDown() override {
    if (home_.empty()) return;
    // Whatever server is still there goes now.
    if (auto pid = serverOn(port_)) ::kill(*pid, SIGKILL);
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  InstallerProcess::Options options(const std::vector<std::string>& command) const {
    InstallerProcess::Options o;
    o.command = command;
    o.env["ANDROID_ADB_SERVER_PORT"] = std::to_string(port_);
    o.env["HOME"] = home_.string();
    return o;
  }
  // Runs the system's own adb client with the test's port and HOME.
  std::optional<int> systemAdb(const std::string& command) const {
    auto o = options({fs::exists(kSystemAdb) ? kSystemAdb : "adb", command});
    o.ownTempDir = false;
    InstallerProcess tool(o);
    return tool.waitExit(60s);
  }

  std::uint16_t port_ = 0;
  fs::path home_;
};

}  // namespace

TEST_F(RealAdbClient, TheServerItsRunsStartedEndsWithTheInstaller) {
  InstallerProcess in(options(zemvora::test::installerCommand(ZEMVORA_INSTALLER_PRODUCT)));
  ASSERT_TRUE(in.waitStarted());
  const std::string staging = in.stagingDir();
  EXPECT_EQ(in.post("/get-devices").body, "{\"devices\": []}");

  // The listing started a server on the port, from the staging directory.
  const auto server = serverOn(port_);
  ASSERT_TRUE(server.has_value()) << "no server on port " << port_;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*server) + "/exe").string(),
            staging + "/adb");
  EXPECT_TRUE(zemvora::test::loopbackAccepts(port_));

  in.post("/shutdown");
  EXPECT_EQ(in.waitExit(), 0);
  EXPECT_FALSE(running(*server)) << "the server " << *server << " outlived the installer";
  EXPECT_FALSE(zemvora::test::loopbackAccepts(port_));
  EXPECT_TRUE(zemvora::test::processesFrom(staging).empty());
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(in.stdoutLines().size(), 2u);
  // It was asked to end ("adb kill-server"), not killed: the server logs so
  // into the temporary directory that it shares with the installer.
  const std::string log =
      zemvora::test::readFile(in.tempDir() + "/adb." + std::to_string(::getuid()) + ".log");
  EXPECT_NE(log.find("adb server killed by remote request"), std::string::npos) << log;
}

TEST_F(RealAdbClient, AServerThatRanBeforeIsUsedAndLeftRunning) {
  ASSERT_EQ(systemAdb("start-server"), 0);
  const auto server = serverOn(port_);
  ASSERT_TRUE(server.has_value()) << "the system's adb started no server on port " << port_;

  {
    InstallerProcess in(options(zemvora::test::installerCommand(ZEMVORA_INSTALLER_PRODUCT)));
    ASSERT_TRUE(in.waitStarted());
    const std::string staging = in.stagingDir();
    EXPECT_EQ(in.post("/get-devices").body, "{\"devices\": []}");
    // The installer's client used the server that was there: it is the one
    // serving the port, and nothing of the installer's own runs beside it.
    EXPECT_EQ(serverOn(port_), server);
    EXPECT_TRUE(zemvora::test::processesFrom(staging).empty());

    in.post("/shutdown");
    EXPECT_EQ(in.waitExit(), 0);
    EXPECT_FALSE(fs::exists(staging));
  }
  EXPECT_TRUE(running(*server)) << "the installer ended a server it had not started";
  EXPECT_TRUE(zemvora::test::loopbackAccepts(port_));
  EXPECT_EQ(systemAdb("kill-server"), 0);
}
