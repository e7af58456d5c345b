// The adb runner against small stand-in clients: what comes back, how
// failures are reported, and that chatty or odd children never block it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/phone/adb.hpp"
#include "core/phone/adb_commands.hpp"
#include "core/phone/state.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;
using zemvora::platform::runAdbIn;

namespace {

class Runner : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("runner-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Installs a shell script as the client.
  void client(const std::string& body, bool executable = true) {
    std::string path = (dir_ / "adb").string();
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), executable ? 0700 : 0600);
  }
  std::string dir() const { return dir_.string(); }

  fs::path dir_;
};

}  // namespace

TEST_F(Runner, ReportsOutputAndHowTheClientEnded) {
  struct Case {
    const char* what;
    const char* script;
    std::string output;
    const char* err;  // nullptr: no error
  } cases[] = {
      {"success", "printf 'List\\n'; printf 'noise' >&2", "List\n", nullptr},
      {"non-zero exit keeps the output", "printf 'partial'; exit 3", "partial", "exit status 3"},
      {"killed by a signal", "printf 'before'; kill -KILL $$", "before", "signal: Killed"},
      {"standard error only", "echo hidden >&2", "", nullptr},
      {"nothing at all", "exit 0", "", nullptr},
      {"standard input is empty", "cat; printf done", "done", nullptr},
      {"binary bytes", "printf '\\377\\000\\r\\n'", std::string("\xff\0\r\n", 4), nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    client(c.script);
    auto r = runAdbIn(dir(), {"devices"});
    EXPECT_EQ(r.value, c.output);
    if (c.err) {
      ASSERT_TRUE(r.err);
      EXPECT_EQ(*r.err, c.err);
    } else {
      EXPECT_FALSE(r.err) << *r.err;
    }
  }
}

TEST_F(Runner, PassesEveryArgumentUnchanged) {
  client("for a in \"$@\"; do printf '[%s]' \"$a\"; done");
  auto r = runAdbIn(dir(), {"shell", "am ", "start", "", "a\"b\\c", "x y\tz"});
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.value, "[shell][am ][start][][a\"b\\c][x y\tz]");
}

TEST_F(Runner, AFloodOnBothStreamsDoesNotBlock) {
  // Far more than a pipe holds, on standard error first.
  client(
      "head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; head -c 3000000 /dev/zero >&2; "
      "echo end");
  auto r = runAdbIn(dir(), {});
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.value.size(), 2000004u);
  EXPECT_EQ(r.value.substr(r.value.size() - 4), "end\n");
}

TEST_F(Runner, MissingOrUnusableClientFailsWithoutOutput) {
  struct Case {
    const char* what;
    std::function<void(Runner&)> prepare;
    std::string dir;
  } cases[] = {
      {"no client file", [](Runner&) {}, ""},
      {"not executable", [](Runner& r) { r.client("echo hi", false); }, ""},
      {"a directory in its place", [](Runner& r) { fs::create_directory(r.dir_ / "adb"); }, ""},
      {"no staging directory", [](Runner&) {}, "<empty>"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "adb");
    c.prepare(*this);
    auto r = runAdbIn(c.dir == "<empty>" ? std::string() : dir(), {"devices"});
    EXPECT_TRUE(r.err);
    EXPECT_EQ(r.value, "");
  }
}

TEST_F(Runner, ConcurrentRunsEachGetTheirOwnOutput) {
  client("sleep 0.2; printf '%s' \"$1\"");
  std::vector<std::string> outputs(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < outputs.size(); ++i)
    threads.emplace_back(
        [&, i] { outputs[i] = runAdbIn(dir(), {"run" + std::to_string(i)}).value; });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(outputs[i], "run" + std::to_string(i));
}

TEST_F(Runner, SelectedSerialGoesInFront) {
  client("for a in \"$@\"; do printf '[%s]' \"$a\"; done");
  const std::string saved = zemvora::adbDir;
  zemvora::adbDir = dir();
  auto select = [](const std::string& serial) {
    std::lock_guard<std::mutex> lock(zemvora::stateLock);
    zemvora::selectedDevice.Name = serial;
  };
  select("");
  EXPECT_EQ(zemvora::adb({"devices"}).value, "[devices]");
  select("SER 1");
  EXPECT_EQ(zemvora::adb({"shell", "recovery", "--wipe_data"}).value,
            "[-s][SER 1][shell][recovery][--wipe_data]");
  select("");
  zemvora::adbDir = saved;
}

TEST_F(Runner, EachCommandOfTheInstallerReachesAdbWordForWord) {
  client("for a in \"$@\"; do printf '[%s]' \"$a\"; done");
  const std::string saved = zemvora::adbDir;
  zemvora::adbDir = dir();
  const std::string receiver = "com.zemvora.tolvanmobile/.receivers.MyAdminReceiver";
  const std::string activity = "com.zemvora.tolvanmobile/.MainActivity";
  struct Case {
    const char* what;
    std::function<zemvora::Result<std::string>()> run;
    std::string argv;
  } cases[] = {
      {"device list", zemvora::listDevices, "[devices]"},
      {"root probe", [] { return zemvora::probeRoot("S 1"); }, "[-s][S 1][shell][su]"},
      {"manufacturer", [] { return zemvora::readManufacturer("S 1"); },
       "[-s][S 1][shell][getprop][ro.product.manufacturer]"},
      {"API level", [] { return zemvora::readApiLevel("S 1"); },
       "[-s][S 1][shell][getprop][ro.build.version.sdk]"},
      {"device owner", zemvora::setDeviceOwner, "[shell][dpm][set-device-owner][" + receiver + "]"},
      {"start the app", zemvora::startApp, "[shell][am ][start][" + activity + "]"},
      {"wipe", zemvora::wipeData, "[shell][recovery][--wipe_data]"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.run().value, c.argv);
  }
  zemvora::adbDir = saved;
}
