// The adb runner against small stand-in clients: what comes back, how
// failures are reported, and that chatty or odd children never block it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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
using namespace std::chrono_literals;
using zemvora::platform::RunLimits;

namespace {

// Limits that ordinary runs here never reach.
constexpr RunLimits kRoomy{60s, 64u << 20};

// Gives the runner no place for standard error, so tests that go through here see only standard
// output and the error. Tests that want standard error call the platform function themselves.
zemvora::Result<std::string> runAdbIn(const std::string& dir, const std::vector<std::string>& args,
                                      const RunLimits& limits = kRoomy) {
  return zemvora::platform::runAdbIn(dir, args, limits);
}

// Gives each test a directory whose "adb" is a shell script of the test's choosing. The members
// are public because the table in MissingOrUnusableClientFailsWithoutOutput reaches client and
// dir_ through a Runner&, which protected access would not allow from a derived test class.
class Runner : public ::testing::Test {
 public:
  void SetUp() override {
    // The process id keeps test processes that run side by side apart. Tests within one process
    // share the path, so TearDown has to empty it for the next one.
    dir_ = fs::temp_directory_path() / ("runner-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Installs a shell script as the client.
  void client(const std::string& body, bool executable = true) {
    std::string path = (dir_ / "adb").string();
    // The stream is a temporary, closed at the end of this statement. Linux refuses to execute a
    // file that is still open for writing, so it must be closed before a run starts. A second call
    // replaces the earlier script.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), executable ? 0700 : 0600);
  }
  std::string dir() const { return dir_.string(); }
  // A number that the client wrote into a file of the directory.
  int pidFrom(const std::string& file) const {
    std::ifstream in(dir_ / file);
    // Stays 0 when the file is missing or holds no number. Callers assert a value above 0 first,
    // because kill() with 0 would signal the test's own process group.
    int pid = 0;
    in >> pid;
    return pid;
  }

  fs::path dir_;
};

// Running, as opposed to ended (a zombie that nobody has reaped yet counts as
// ended).
bool running(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  // No readable entry under /proc means that the process is gone.
  if (!std::getline(in, stat)) return false;
  // The command name stands in parentheses and may itself contain blanks or a ')', so the search
  // runs from the end. In "42 (a) b) S 1" the last ')' is followed by a blank and then the state,
  // here S.
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Polls for about 5 seconds at most, 500 rounds of 10 ms, because a killed process may take a
// moment to disappear. The last check decides, so an end during the final sleep still counts.
bool waitUntilEnded(int pid) {
  for (int i = 0; i < 500 && running(pid); ++i) std::this_thread::sleep_for(10ms);
  return !running(pid);
}

}  // namespace

TEST_F(Runner, ReportsOutputAndHowTheClientEnded) {
  struct Case {
    const char* what;
    const char* script;
    // A std::string with an explicit length in the binary case, since a plain character pointer
    // would stop at the NUL byte.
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
    // Output printed before a failure must still come back: "exit 3" gives "partial" together with
    // "exit status 3", and a shell that kills itself gives "before" together with "signal:
    // Killed".
    auto r = runAdbIn(dir(), {"devices"});
    EXPECT_EQ(r.value, c.output);
    if (c.err) {
      ASSERT_TRUE(r.err);
      EXPECT_EQ(*r.err, c.err);
    } else {
      // The streamed part is evaluated only when the expectation fails, so the error is read only
      // when there is one.
      EXPECT_FALSE(r.err) << *r.err;
    }
  }
}

TEST_F(Runner, PassesEveryArgumentUnchanged) {
  // Brackets around each argument make the boundaries visible: an empty argument shows as [], and
  // the trailing blank of "am " stays inside its pair.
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
  // A runner that read standard output to its end before touching standard error would hang here,
  // as the client's first 3,000,000 bytes fill the other pipe.
  auto r = runAdbIn(dir(), {});
  EXPECT_FALSE(r.err);
  // 2,000,000 zero bytes plus the four of "end" and its newline; the 6,000,000 on standard error
  // must not be counted.
  EXPECT_EQ(r.value.size(), 2000004u);
  EXPECT_EQ(r.value.substr(r.value.size() - 4), "end\n");
}

TEST_F(Runner, KeepsTheStartOfStandardOutputUpToItsBoundAndReadsTheRest) {
  // 5 MB in lines of 37 bytes, then a last word; the client is not held up
  // by the bound and ends normally.
  client(
      "yes 0123456789abcdefghijklmnopqrstuvwxyz | head -c 5000000; head -c 4000000 /dev/zero "
      ">&2; printf 'last'; exit 4");
  for (std::size_t bound : {std::size_t{0}, std::size_t{1}, std::size_t{100000}}) {
    SCOPED_TRACE(bound);
    auto r = runAdbIn(dir(), {}, {60s, bound});
    // Status 4 comes from the script's last command, so seeing it proves that the client got
    // through all its writing although the bound was long reached.
    ASSERT_TRUE(r.err);
    EXPECT_EQ(*r.err, "exit status 4");
    ASSERT_EQ(r.value.size(), bound);
    for (std::size_t i = 0; i < bound; ++i) {
      // 36 characters and a newline make the period 37: byte 36 is the newline and byte 37 is '0'
      // again.
      if (r.value[i] != "0123456789abcdefghijklmnopqrstuvwxyz\n"[i % 37]) {
        ADD_FAILURE() << "byte " << i << " differs";
        // One report is enough; a shifted output would otherwise fail for nearly each of the
        // 100,000 bytes.
        break;
      }
    }
  }
}

TEST_F(Runner, KeepsStandardErrorOnlyWhenAskedAndUpToItsBound) {
  // As dpm refuses on Android 12 and later: a line on standard output, the
  // reason on standard error, exit status 255.
  const std::string refusal =
      "\nException occurred while executing 'set-device-owner':\n"
      "java.lang.IllegalStateException: Not allowed to set the device owner because there are "
      "already some accounts on the device.\n\tat com.android.server.Dpms.enforce(Dpms.java:1)\n";
  // The refusal arrives as the client's first argument and is printed with '%s', so its quotes and
  // newlines need no escaping in the script.
  const std::string refusalScript =
      "printf 'was already an admin\\n'; printf '%s' \"$1\" >&2; exit 255";
  struct Case {
    const char* what;
    std::string script;
    std::string arg;
    std::size_t bound;
    std::string output;
    std::string errors;
    const char* err;  // nullptr: no error
  } cases[] = {
      {"a refusal keeps both texts", refusalScript, refusal, 64u << 10, "was already an admin\n",
       refusal, "exit status 255"},
      {"interleaved writes stay in their stream",
       "printf a; printf 1 >&2; printf b; printf 2 >&2; printf c", "", 100, "abc", "12", nullptr},
      {"only the start is kept, the rest read and dropped",
       "head -c 100000 /dev/zero | tr '\\0' e >&2; printf 'out'; exit 2", "", 1000, "out",
       std::string(1000, 'e'), "exit status 2"},
      {"a bound of nothing keeps nothing", "printf x >&2; printf out", "", 0, "out", "", nullptr},
      {"nothing on standard error", "printf out", "", 100, "out", "", nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    client(c.script);
    RunLimits limits = kRoomy;
    limits.maxErrorOutput = c.bound;
    // Old text in the string must be replaced, not added to; the cases that expect "" would show
    // it left behind.
    std::string errors = "left from before";
    auto r = zemvora::platform::runAdbIn(dir(), {c.arg}, limits, &errors);
    EXPECT_EQ(r.value, c.output);
    EXPECT_EQ(errors, c.errors);
    if (c.err) {
      ASSERT_TRUE(r.err);
      EXPECT_EQ(*r.err, c.err);
    } else {
      EXPECT_FALSE(r.err) << *r.err;
    }
    // Not asked for, it stays out of everything, whatever the bound.
    auto plain = zemvora::platform::runAdbIn(dir(), {c.arg}, limits);
    EXPECT_EQ(plain.value, c.output);
  }
}

TEST_F(Runner, AFloodOnStandardErrorKeptInPartDoesNotBlock) {
  client(
      "yes 0123456789 | head -c 3000000 >&2; head -c 2000000 /dev/zero; head -c 3000000 "
      "/dev/zero >&2; echo end");
  RunLimits limits = kRoomy;
  // The first 3,000,000 bytes on standard error are the numbered lines, so the 65,536 that are
  // kept all come from them and none from the zeros that follow.
  limits.maxErrorOutput = 65536;
  std::string errors;
  auto r = zemvora::platform::runAdbIn(dir(), {}, limits, &errors);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.value.size(), 2000004u);
  ASSERT_EQ(errors.size(), 65536u);
  for (std::size_t i = 0; i < errors.size(); ++i) {
    // Ten digits and a newline repeat every 11 bytes, so the last kept byte, 65,535, has to be '8'
    // (65,535 % 11 is 8).
    if (errors[i] != "0123456789\n"[i % 11]) {
      ADD_FAILURE() << "byte " << i << " differs";
      break;
    }
  }
}

TEST_F(Runner, MissingOrUnusableClientFailsWithoutOutput) {
  struct Case {
    const char* what;
    // Runs after the previous case's "adb" has been removed and sets up only what its own case
    // needs; an empty function leaves the client missing.
    std::function<void(Runner&)> prepare;
    // "" stands for the fixture's directory, while "<empty>" makes the test pass an empty string
    // as the directory.
    std::string dir;
  } cases[] = {
      {"no client file", [](Runner&) {}, ""},
      {"not executable", [](Runner& r) { r.client("echo hi", false); }, ""},
      {"a directory in its place", [](Runner& r) { fs::create_directory(r.dir_ / "adb"); }, ""},
      {"no staging directory", [](Runner&) {}, "<empty>"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes a file or a whole directory and accepts a missing one, so it can clear up after
    // whichever case came before.
    fs::remove_all(dir_ / "adb");
    c.prepare(*this);
    auto r = runAdbIn(c.dir == "<empty>" ? std::string() : dir(), {"devices"});
    EXPECT_TRUE(r.err);
    EXPECT_EQ(r.value, "");
  }
}

TEST_F(Runner, ConcurrentRunsEachGetTheirOwnOutput) {
  // The pause makes the eight runs overlap; without it, one could end before the next begins and a
  // mix-up would not show.
  client("sleep 0.2; printf '%s' \"$1\"");
  // Sized before the threads start and not resized later, so each thread can write its own element
  // without a lock.
  std::vector<std::string> outputs(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < outputs.size(); ++i)
    threads.emplace_back(
        [&, i] { outputs[i] = runAdbIn(dir(), {"run" + std::to_string(i)}).value; });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(outputs[i], "run" + std::to_string(i));
}

TEST_F(Runner, RunsCloseOnlyTheirOwnDescriptors) {
  // While runs come and go, another thread keeps taking the lowest free
  // descriptor numbers (copies of one pipe end) and checks that they still
  // name that pipe when it gives them back: a run that closed a descriptor
  // twice would close one of them.
  client("printf out; printf err >&2");
  int probe[2];
  ASSERT_EQ(::pipe2(probe, O_CLOEXEC), 0);
  // The inode number identifies the pipe, and all copies of its end share it.
  struct stat probeStat {};
  ASSERT_EQ(::fstat(probe[0], &probeStat), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> lost{0};
  std::thread churn([&] {
    while (!stop) {
      std::vector<int> held;
      for (int i = 0; i < 8; ++i) held.push_back(::fcntl(probe[0], F_DUPFD_CLOEXEC, 0));
      std::this_thread::sleep_for(1ms);
      for (int fd : held) {
        struct stat st {};
        // A number closed behind this thread's back is either free again, so fstat fails, or
        // already reused for something with another inode.
        if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_ino != probeStat.st_ino) {
          // Counted but not closed, since the number may belong to a run by now and closing it
          // would cause the very fault being looked for.
          ++lost;
        } else {
          ::close(fd);
        }
      }
    }
  });
  std::vector<std::thread> runners;
  std::atomic<int> wrong{0};
  // Four threads with 40 runs each give 160 runs, several at a time, for the churn to collide
  // with.
  for (int t = 0; t < 4; ++t) {
    runners.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        if (runAdbIn(dir(), {}).value != "out") ++wrong;
      }
    });
  }
  // The runs have to finish before stop is set, so that descriptors are being taken and returned
  // for as long as runs are active.
  for (auto& r : runners) r.join();
  stop = true;
  churn.join();
  ::close(probe[0]);
  ::close(probe[1]);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(wrong, 0);
}

TEST_F(Runner, SelectedSerialGoesInFront) {
  client("for a in \"$@\"; do printf '[%s]' \"$a\"; done");
  // The directory is a global shared by the tests of this program, so it is put back at the end.
  const std::string saved = zemvora::adbDir;
  zemvora::adbDir = dir();
  auto select = [](const std::string& serial) {
    // The selection is shared state behind stateLock, so the lock is held while the name changes.
    std::lock_guard<std::mutex> lock(zemvora::stateLock);
    zemvora::selectedDevice.Name = serial;
  };
  select("");
  EXPECT_EQ(zemvora::adb({"devices"}, 60s).value, "[devices]");
  // The blank checks that the serial stays one argument behind "-s" and is not split.
  select("SER 1");
  EXPECT_EQ(zemvora::adb({"shell", "recovery", "--wipe_data"}, 60s).value,
            "[-s][SER 1][shell][recovery][--wipe_data]");
  // Other tests count on no phone being selected; the wipe command, for one, is expected without
  // "-s".
  select("");
  zemvora::adbDir = saved;
}

// A run aimed at a phone of its own goes there whatever is selected, and
// with no serial it carries no selector even while a phone is selected.
TEST_F(Runner, ARunAimedAtAPhoneIgnoresTheSelection) {
  client("for a in \"$@\"; do printf '[%s]' \"$a\"; done");
  const std::string saved = zemvora::adbDir;
  zemvora::adbDir = dir();
  auto select = [](const std::string& serial) {
    std::lock_guard<std::mutex> lock(zemvora::stateLock);
    zemvora::selectedDevice.Name = serial;
  };
  // The two rows with target "A 1" must give the same arguments whatever is selected, and the two
  // with no target must carry no "-s" even while "B" is selected.
  struct Case {
    const char* selected;
    const char* target;
    const char* argv;
  } cases[] = {
      {"", "A 1", "[-s][A 1][shell][x]"},
      {"B", "A 1", "[-s][A 1][shell][x]"},
      {"B", "", "[shell][x]"},
      {"", "", "[shell][x]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.selected) + " / " + c.target);
    select(c.selected);
    EXPECT_EQ(zemvora::adbOn(c.target, {"shell", "x"}, 60s).value, c.argv);
  }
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
    // std::function lets plain functions such as listDevices and lambdas that fill in a serial or
    // path share one table.
    std::function<zemvora::Result<std::string>()> run;
    std::string argv;
  } cases[] = {
      {"device list", zemvora::listDevices, "[devices]"},
      {"root probe", [] { return zemvora::probeRoot("S 1"); }, "[-s][S 1][shell][su]"},
      {"manufacturer", [] { return zemvora::readManufacturer("S 1"); },
       "[-s][S 1][shell][getprop][ro.product.manufacturer]"},
      {"API level", [] { return zemvora::readApiLevel("S 1"); },
       "[-s][S 1][shell][getprop][ro.build.version.sdk]"},
      {"is the app installed", [] { return zemvora::appPackagePath("S 1"); },
       "[-s][S 1][shell][pm][path][com.zemvora.tolvanmobile]"},
      {"is the app installed, no phone", [] { return zemvora::appPackagePath(""); },
       "[shell][pm][path][com.zemvora.tolvanmobile]"},
      {"install the app, from a path with blanks",
       [] { return zemvora::installApp("S 1", "/tmp/a b/tolvan000000001/app.apk"); },
       "[-s][S 1][install][-r][/tmp/a b/tolvan000000001/app.apk]"},
      {"install the app, no phone", [] { return zemvora::installApp("", "/t/app.apk"); },
       "[install][-r][/t/app.apk]"},
      {"device owner", [] { return zemvora::setDeviceOwner("S 1"); },
       "[-s][S 1][shell][dpm][set-device-owner][" + receiver + "]"},
      {"device owner, no phone", [] { return zemvora::setDeviceOwner(""); },
       "[shell][dpm][set-device-owner][" + receiver + "]"},
      {"start the app", [] { return zemvora::startApp("S 1"); },
       "[-s][S 1][shell][am ][start][" + activity + "]"},
      {"start the app, no phone", [] { return zemvora::startApp(""); },
       "[shell][am ][start][" + activity + "]"},
      {"wipe", zemvora::wipeData, "[shell][recovery][--wipe_data]"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The client echoes its arguments as output, so this compares the whole command line: order,
    // blanks and argument boundaries. The trailing blank in "[am ]" is part of what is expected.
    EXPECT_EQ(c.run().value, c.argv);
  }
  zemvora::adbDir = saved;
}

TEST_F(Runner, TheDeviceOwnerCommandCanReturnStandardErrorToo) {
  // Standard output names the arguments; standard error says why, followed
  // by more than the runner keeps of it.
  client(
      "for a in \"$@\"; do printf '[%s]' \"$a\"; done; printf 'refused: [%s]' \"$2\" >&2; "
      "head -c 200000 /dev/zero >&2; exit 255");
  const std::string saved = zemvora::adbDir;
  zemvora::adbDir = dir();
  const std::string argv =
      "[-s][S "
      "1][shell][dpm][set-device-owner][com.zemvora.tolvanmobile/.receivers.MyAdminReceiver]";
  // The script prints its second argument, which is the serial because "-s" comes first.
  const std::string reason = "refused: [S 1]";

  std::string errors = "left from before";
  auto r = zemvora::setDeviceOwner("S 1", &errors);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(*r.err, "exit status 255");
  EXPECT_EQ(r.value, argv);
  // The script writes the 14 bytes of the reason and 200,000 zeros, well over the bound, so the
  // string must be filled exactly to it.
  ASSERT_EQ(errors.size(), zemvora::kMaxAdbErrorOutput);
  EXPECT_EQ(zemvora::kMaxAdbErrorOutput, 65536u);
  EXPECT_EQ(errors.substr(0, reason.size()), reason);
  // Only zeros may follow the reason, which shows that the kept part is the unbroken start of the
  // stream.
  EXPECT_EQ(errors.find_first_not_of('\0', reason.size()), std::string::npos);

  // Without a place for it, standard error is dropped as in every other run.
  EXPECT_EQ(zemvora::setDeviceOwner("S 1").value, argv);
  zemvora::adbDir = saved;
}

TEST_F(Runner, TheInstallKeepsBothOfItsStreams) {
  // As adb reports a refused streamed install: a line on standard output,
  // the reason on standard error, exit status 1; more of both than is kept.
  client(
      "for a in \"$@\"; do printf '[%s]' \"$a\"; done; head -c 2000000 /dev/zero; "
      "printf 'adb: failed to install %s: Failure [INSTALL_FAILED_USER_RESTRICTED: Install "
      "canceled by user]\\n' \"$5\" >&2; head -c 100000 /dev/zero >&2; exit 1");
  const std::string saved = zemvora::adbDir;
  zemvora::adbDir = dir();
  // With "-s", the serial, "install" and "-r" in front, the path is the fifth argument, the one
  // that the script puts into its message. Its blank must not split it.
  const std::string apk = "/tmp/a b/app.apk";
  const std::string argv = "[-s][S 1][install][-r][" + apk + "]";
  const std::string reason =
      "adb: failed to install " + apk +
      ": Failure [INSTALL_FAILED_USER_RESTRICTED: Install canceled by user]\n";

  std::string errors = "left from before";
  auto r = zemvora::installApp("S 1", apk, &errors);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(*r.err, "exit status 1");
  // The arguments are followed by 2,000,000 zeros, so this holds only while kMaxAdbOutput is no
  // larger than what the script prints.
  ASSERT_EQ(r.value.size(), zemvora::kMaxAdbOutput);
  EXPECT_EQ(r.value.substr(0, argv.size()), argv);
  ASSERT_EQ(errors.size(), zemvora::kMaxAdbErrorOutput);
  EXPECT_EQ(errors.substr(0, reason.size()), reason);

  // Without a place for it, standard error is dropped as in every other run.
  EXPECT_EQ(zemvora::installApp("S 1", apk).value.substr(0, argv.size()), argv);
  zemvora::adbDir = saved;
}

TEST_F(Runner, ARunOutOfTimeKeepsNoStandardErrorEither) {
  // Both streams get text before the wait, so there is something to discard when time runs out.
  // With exec the sleep takes over the shell's own process and leaves no child behind.
  client("printf partial; printf 'half a reason' >&2; exec sleep 600");
  // In order: the time limit, the bound for standard output and the bound for standard error. Both
  // bounds are far above what is printed, so only time can end the run.
  RunLimits limits{300ms, 1u << 20, 1u << 16};
  std::string errors;
  auto r = zemvora::platform::runAdbIn(dir(), {}, limits, &errors);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(*r.err, "killed: no end within 300ms");
  EXPECT_EQ(r.value, "");
  EXPECT_EQ(errors, "") << "the standard error of a run cut short is incomplete";
}

TEST_F(Runner, TimeLimitKillsTheClientAndWhatStayedWithItButNotADetachedServer) {
  struct Case {
    const char* what;
    const char* script;
    std::vector<std::string> killed;     // files naming processes that must end with the run
    std::vector<std::string> surviving;  // files naming processes that must outlive it
  } cases[] = {
      {"a client that never ends, after printing",
       "printf partial; echo $$ > client; exec sleep 600",
       {"client"},
       {}},
      {"a client that ended, leaving a child on its output",
       "sleep 600 & echo $! > child; printf done; exit 0",
       {"child"},
       {}},
      {"a client waiting for its child",
       "sleep 600 & echo $! > child; echo $$ > client; wait",
       {"client", "child"},
       {}},
      // As adb's server does: it calls setsid() and lets go of the client's
      // pipes, so it is in a process group of its own.
      {"a client that started a detached server",
       "setsid sleep 600 </dev/null >/dev/null 2>&1 & echo $! > server; echo $$ > client; "
       "exec sleep 600",
       {"client"},
       {"server"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The scripts write their process ids to relative file names, so they have to start in the
    // directory where pidFrom looks.
    client(std::string("cd '") + dir() + "'; " + c.script);
    const auto started = std::chrono::steady_clock::now();
    // The second script exits at once, yet it must reach the limit too: its child still holds the
    // output pipe open, so the output has not ended.
    auto r = runAdbIn(dir(), {}, {300ms, 1u << 20});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(r.err);
    EXPECT_EQ(*r.err, "killed: no end within 300ms");
    EXPECT_EQ(r.value, "") << "the output of a run cut short is incomplete";
    EXPECT_GE(took, 300ms);
    // The processes sleep for 600 seconds, so even a slow machine stays clearly below this unless
    // the run waits for them.
    EXPECT_LT(took, 30s) << "the run waited for its processes instead of its limit";
    for (const auto& file : c.killed) {
      // The shell writes its id before exec, and exec keeps that id, so the number names the
      // sleeping process as well.
      const int pid = pidFrom(file);
      ASSERT_GT(pid, 0) << file;
      EXPECT_TRUE(waitUntilEnded(pid)) << file << " " << pid << " still runs";
    }
    for (const auto& file : c.surviving) {
      const int pid = pidFrom(file);
      ASSERT_GT(pid, 0) << file;
      // Checked after the killed ones are seen to have ended, so the signals have had their effect
      // by now. The server would sleep on for 600 seconds, so the test ends it itself.
      EXPECT_TRUE(running(pid)) << file << " " << pid << " was killed with the client";
      ::kill(pid, SIGKILL);
    }
    // Cases reuse names such as "client", and a leftover file would hand the next case a process
    // id from this one.
    for (const auto& file : c.killed) fs::remove(dir_ / file);
    for (const auto& file : c.surviving) fs::remove(dir_ / file);
  }
}

TEST_F(Runner, ShutdownEndsTheRunsInFlightAndStartsNoMore) {
  // In this style the child starts the test program afresh instead of carrying on from a fork.
  // SetUp therefore runs again there, and the child works in a directory named after its own
  // process id.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each run leaves a file named after its argument, then waits for ever.
  client("touch \"$(dirname \"$0\")/ran-$1\"; exec sleep 600");
  const std::string saved = zemvora::adbDir;
  zemvora::adbDir = dir();
  EXPECT_EXIT(
      {
        // In a process of its own: the end of the runs is for good.
        bool ok = true;
        auto check = [&ok](bool holds, const std::string& what) {
          // The parent judges the child by its exit status, so failures are printed here and
          // collected in ok instead of being left to the usual expectations.
          if (!holds) std::fprintf(stderr, "failed: %s\n", what.c_str());
          ok = ok && holds;
        };
        constexpr int kRuns = 4;
        std::vector<zemvora::Result<std::string>> results(kRuns);
        std::vector<std::thread> threads;
        for (int i = 0; i < kRuns; ++i) {
          // The number is the client's first argument, and so names its file, only while no phone
          // is selected; otherwise "-s" would come first. The index is captured by value because
          // the loop goes on while the thread starts.
          threads.emplace_back(
              [&results, i] { results[i] = zemvora::adb({std::to_string(i)}, 600s); });
        }
        for (int i = 0; i < kRuns; ++i) {
          // Waits up to about 10 seconds for each client to leave its file, so that the runs are
          // truly in flight when they are ended and not merely about to start.
          for (int t = 0; t < 1000 && !fs::exists(dir_ / ("ran-" + std::to_string(i))); ++t)
            std::this_thread::sleep_for(10ms);
          check(fs::exists(dir_ / ("ran-" + std::to_string(i))), "run " + std::to_string(i));
        }
        zemvora::endAdbRuns();
        for (auto& t : threads) t.join();
        for (auto& r : results) check(r.err.has_value(), "a killed run reports an error");
        const auto late = zemvora::adb({"late"}, 600s);
        check(late.err.has_value(), "a run after the end fails");
        check(!fs::exists(dir_ / "ran-late"), "a run after the end starts no adb");
        fs::remove_all(dir_);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Reached only in the parent, since the child leaves through std::exit. That also skips
  // TearDown, which is why the child removes its directory itself.
  zemvora::adbDir = saved;
}
