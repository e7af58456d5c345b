// The installer executable as a user meets it, on an X server of the suite's
// own (Xvfb): what it prints, what it stages, the window it shows, and every
// way of ending it. Each test starts a fresh installer; every wait is bounded
// and every child is killed with its process group when a test ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "harness.hpp"
#include "x_display.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zemvora::test::InstallerProcess;
using zemvora::test::runTool;
using zemvora::test::XServer;

namespace {

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;
constexpr int kContentSize = 600;

int intAfter(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return -1;
  return std::stoi(m[1].str());
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class InstallerExe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xserver_ = new XServer(kScreenWidth, kScreenHeight); }

  static void TearDownTestSuite() {
    delete xserver_;
    xserver_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(xserver_->display().empty()) << "Xvfb did not start: " << xserver_->errors();
    display_ = xserver_->display();
  }

  // Starts the product executable, on the suite's display unless
  // `withDisplay` is false.
  std::unique_ptr<InstallerProcess> start(bool withDisplay = true) {
    InstallerProcess::Options options;
    options.command = {ZEMVORA_INSTALLER_PRODUCT};
    if (withDisplay) options.env["DISPLAY"] = display_;
    auto installer = std::make_unique<InstallerProcess>(options);
    EXPECT_TRUE(installer->waitStarted(30s)) << installer->stderrText();
    return installer;
  }

  // The installer's one visible window titled "Zemvora", waited for.
  std::string findWindow(const InstallerProcess& installer) {
    return zemvora::test::findWindow(display_, installer.pid(), "Zemvora");
  }

  // Ends with status 0, having removed the staging directory and printed
  // nothing beyond the two start-up lines.
  static void expectCleanEnd(InstallerProcess& installer, const std::string& stagingDir) {
    EXPECT_EQ(installer.waitExit(30s), 0) << installer.stderrText();
    EXPECT_FALSE(fs::exists(stagingDir)) << stagingDir;
    installer.waitForLines(std::numeric_limits<size_t>::max(), 5s);
    EXPECT_EQ(installer.stdoutText(), stagingDir + "\n" + installer.pageAddress() + "\n");
  }

  static inline XServer* xserver_ = nullptr;
  std::string display_;
};

// ------------------------------------------------------------------ start-up

TEST_F(InstallerExe, PrintsTheStagingPathAndPageAddressAndStagesOnlyThePrivateClient) {
  auto installer = start();
  ASSERT_TRUE(installer->waitStarted());
  const auto lines = installer->stdoutLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(installer->tempDir() + "/tolvan[0-9]{9}")))
      << lines[0];
  EXPECT_TRUE(
      std::regex_match(lines[1], std::regex("http://127\\.0\\.0\\.1:[1-9][0-9]*/index\\.html")))
      << lines[1];
  EXPECT_EQ(lines[1], "http://127.0.0.1:" + std::to_string(installer->port()) + "/index.html");

  // The staging directory is the only thing made in the temporary directory.
  std::vector<std::string> made;
  for (auto& e : fs::directory_iterator(installer->tempDir())) made.push_back(e.path().string());
  EXPECT_EQ(made, std::vector<std::string>{lines[0]});

  const std::string dir = lines[0];
  std::vector<std::string> staged;
  for (auto& e : fs::directory_iterator(dir)) staged.push_back(e.path().filename().string());
  EXPECT_EQ(staged, std::vector<std::string>{"adb"});
  EXPECT_EQ(modeOf(dir), 0700u) << std::oct << modeOf(dir);
  const std::string client = dir + "/adb";
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(client)));
  EXPECT_EQ(modeOf(client), 0700u) << std::oct << modeOf(client);
  const std::string embedded = zemvora::test::readFile(ZEMVORA_PRODUCT_ADB);
  ASSERT_FALSE(embedded.empty());
  EXPECT_TRUE(zemvora::test::readFile(client) == embedded) << "staged client differs";

  // The page is served from the printed address.
  auto page = installer->get("/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, zemvora::test::readFile(std::string(ZEMVORA_UI_DEST_DIR) + "/index.html"));
}

// ------------------------------------------------------------------ window

TEST_F(InstallerExe, ShowsTheFixedSizeWindowCentredWithThePage) {
  auto installer = start();
  const std::string window = findWindow(*installer);
  ASSERT_FALSE(window.empty());

  auto name = runTool({"xdotool", "getwindowname", window}, display_);
  EXPECT_EQ(name.out, "Zemvora\n");

  auto info = runTool({"xwininfo", "-id", window}, display_);
  ASSERT_EQ(info.status, 0) << info.err;
  const int width = intAfter(info.out, "Width: +(\\d+)");
  const int height = intAfter(info.out, "Height: +(\\d+)");
  EXPECT_EQ(width, kContentSize) << info.out;
  EXPECT_EQ(height, kContentSize) << info.out;
  // Without a window manager there is no frame: the outer size is the content size.
  EXPECT_EQ(intAfter(info.out, "Absolute upper-left X: +(-?\\d+)"), kScreenWidth / 2 - width / 2)
      << info.out;
  EXPECT_EQ(intAfter(info.out, "Absolute upper-left Y: +(-?\\d+)"), kScreenHeight / 2 - height / 2)
      << info.out;

  // Not resizable: the size hints pin the minimum and the maximum to the size.
  auto hints = runTool({"xprop", "-id", window, "WM_NORMAL_HINTS"}, display_);
  ASSERT_EQ(hints.status, 0) << hints.err;
  EXPECT_EQ(intAfter(hints.out, "minimum size: (\\d+) by"), kContentSize) << hints.out;
  EXPECT_EQ(intAfter(hints.out, "minimum size: \\d+ by (\\d+)"), kContentSize) << hints.out;
  EXPECT_EQ(intAfter(hints.out, "maximum size: (\\d+) by"), kContentSize) << hints.out;
  EXPECT_EQ(intAfter(hints.out, "maximum size: \\d+ by (\\d+)"), kContentSize) << hints.out;

  // A picture of the window for the build's artifacts, taken once the page is
  // drawn.
  fs::create_directories(ZEMVORA_ARTIFACTS_DIR);
  const std::string shot = std::string(ZEMVORA_ARTIFACTS_DIR) + "/window.png";
  const auto seen = zemvora::test::waitForDrawnPage(display_, window, shot);
  EXPECT_EQ(seen.corners, zemvora::test::kDrawnPageCorners) << "see " << shot;
  EXPECT_GT(seen.colours, zemvora::test::kDrawnPageMinColours)
      << "nothing drawn on the page; see " << shot;
}

// ------------------------------------------------------------------ descriptors

// Every process below `pid`, children first.
std::vector<int> descendantsOf(int pid) {
  std::vector<int> out;
  for (int child : zemvora::test::childProcesses(pid)) {
    out.push_back(child);
    for (int below : descendantsOf(child)) out.push_back(below);
  }
  return out;
}

// The browser engine starts processes of its own (WebKitGTK's network and
// web processes) while the server is listening: none of them may hold the
// server's listening socket or a connection it accepted.
TEST_F(InstallerExe, TheBrowserEnginesProcessesHoldNoneOfTheServersSockets) {
  auto installer = start();
  ASSERT_FALSE(findWindow(*installer).empty());
  // The page's own connections are among the sockets checked.
  std::vector<int> below;
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(200ms)) {
    below = descendantsOf(installer->pid());
    if (!below.empty() &&
        zemvora::test::loopbackServerSockets(installer->port(), true).size() > 1) {
      break;
    }
  }
  ASSERT_FALSE(below.empty()) << "no process of the browser engine found";
  const auto server = zemvora::test::loopbackServerSockets(installer->port(), true);
  ASSERT_FALSE(server.empty());
  for (int pid : below) {
    SCOPED_TRACE(zemvora::test::readFile("/proc/" + std::to_string(pid) + "/comm"));
    for (const auto& [fd, target] : zemvora::test::openDescriptors(pid)) {
      EXPECT_EQ(server.count(target), 0u) << "descriptor " << fd << " is the server's " << target;
    }
  }
  const std::string staging = installer->stagingDir();
  installer->post("/shutdown");
  expectCleanEnd(*installer, staging);
}

// ------------------------------------------------------------------ endings

TEST_F(InstallerExe, ClosingTheWindowEndsCleanly) {
  auto installer = start();
  const std::string staging = installer->stagingDir();
  ASSERT_TRUE(fs::is_directory(staging));
  const std::string window = findWindow(*installer);
  ASSERT_FALSE(window.empty());
  // What a window manager sends for the close button or Alt+F4.
  auto close = runTool({ZEMVORA_X_CLOSE_WINDOW, window}, display_);
  EXPECT_EQ(close.status, 0) << close.err;
  expectCleanEnd(*installer, staging);
}

TEST_F(InstallerExe, SignalsEndTheLoopLikeClosingTheWindow) {
  struct Case {
    int signal;
    bool withDisplay;
  };
  for (const Case c : {Case{SIGTERM, true}, Case{SIGINT, true}, Case{SIGTERM, false}}) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.withDisplay ? " with" : " without") +
                 " display");
    auto installer = start(c.withDisplay);
    const std::string staging = installer->stagingDir();
    ASSERT_TRUE(fs::is_directory(staging));
    if (c.withDisplay) {
      ASSERT_FALSE(findWindow(*installer).empty());
    } else {
      EXPECT_EQ(installer->get("/").status, 200);  // serving, so the loop runs
    }
    installer->sendSignal(c.signal);
    expectCleanEnd(*installer, staging);
  }
}

TEST_F(InstallerExe, ShutdownRequestOfThePageIsAnsweredAndEndsCleanly) {
  // The window's loop ends within moments of the request: its answer must
  // have left before the process goes, every time (a few rounds, since a
  // lost answer was a race).
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto installer = start();
    const std::string staging = installer->stagingDir();
    ASSERT_TRUE(fs::is_directory(staging));
    ASSERT_FALSE(findWindow(*installer).empty());
    const auto answer = installer->post("/shutdown");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "");
    expectCleanEnd(*installer, staging);
  }
}

// ------------------------------------------------------------------ no display

TEST_F(InstallerExe, WithoutADisplayItSaysSoOnceAndKeepsServing) {
  auto installer = start(false);
  ASSERT_TRUE(installer->waitStarted());
  auto page = installer->get("/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, zemvora::test::readFile(std::string(ZEMVORA_UI_DEST_DIR) + "/index.html"));

  // The page's "/shutdown" ends the loop that stands in for the window's.
  const std::string staging = installer->stagingDir();
  EXPECT_EQ(installer->post("/shutdown").status, 200);
  expectCleanEnd(*installer, staging);
  const std::string err = installer->stderrText();
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "not one line:\n" << err;
  EXPECT_NE(err.find("display"), std::string::npos) << err;
}

}  // namespace
