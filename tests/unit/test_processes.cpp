// The other-process services against processes of the test's own: which
// one listens on a loopback port, which run from a directory, and ending
// them.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/processes.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace platform = zemvora::platform;

namespace {

// A listening socket of this process on an address of the loopback family;
// -1 when the system has no such address.
int listenOn(int family, const char* address, std::uint16_t& port) {
  // SOCK_CLOEXEC keeps the listener out of spawned programs, which would otherwise hold the port
  // open after this process closes it.
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Large and aligned enough for either family. Zeroing it leaves the port at 0, so bind lets the
  // system pick a free one.
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a->sin_addr);
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, address, &a->sin6_addr);
    length = sizeof *a;
  }
  // The order matters: the port exists only after bind, and getsockname then overwrites storage
  // with the bound address, from which the port is read below.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                 : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return fd;
}

// Runs program with the argument 600, so a sleep lasts far longer than the test and has to be
// killed. The local strings exist because argv takes pointers to writable characters. Returns -1
// when posix_spawn reports an error.
pid_t spawn(const std::string& program) {
  std::string arg0 = program, seconds = "600";
  char* argv[] = {arg0.data(), seconds.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

// Gives a test its own directory with a copy of sleep in it and a symlink to that directory.
// Programs started through child() are killed and reaped before the files are removed.
class OtherProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running at the same time apart.
    dir_ = fs::temp_directory_path() / ("processes-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "inner");
    // The copy gives a program whose executable lies below dir_, while /bin/sleep itself serves as
    // the one from elsewhere.
    fs::copy_file("/bin/sleep", dir_ / "inner" / "sleeper");
    // The same directory by another name.
    fs::create_directory_symlink(dir_, link_ = dir_.string() + "-link");
  }
  void TearDown() override {
    // SIGKILL cannot be caught or ignored, so the blocking waitpid does not hang on a sleeping
    // child.
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    // Removing a symlink deletes the link itself and leaves its target for the next call.
    fs::remove(link_);
    fs::remove_all(dir_);
  }
  pid_t child(const std::string& program) {
    const pid_t pid = spawn(program);
    // A failed spawn must stay out of the list: kill with pid -1 in TearDown would signal every
    // process this user may signal.
    if (pid > 0) children_.push_back(pid);
    return pid;
  }

  fs::path dir_;
  fs::path link_;
  std::vector<pid_t> children_;
};

}  // namespace

TEST_F(OtherProcesses, TheListenerOfALoopbackPortIsFound) {
  struct Case {
    int family;
    // The wildcard addresses belong here because a socket bound to them accepts loopback
    // connections too.
    const char* address;
  } cases[] = {{AF_INET, "127.0.0.1"}, {AF_INET, "0.0.0.0"}, {AF_INET6, "::1"}, {AF_INET6, "::"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.address);
    std::uint16_t port = 0;
    const int fd = listenOn(c.family, c.address, port);
    if (fd < 0 && c.family == AF_INET6) continue;  // no IPv6 here
    ASSERT_GE(fd, 0);
    const auto found = platform::loopbackListener(port);
    EXPECT_EQ(found.err, std::nullopt);
    // The test process owns the socket, so its own id is the expected answer.
    EXPECT_EQ(found.value, static_cast<platform::ProcessId>(::getpid()));
    ::close(fd);
    // With the socket closed, finding nobody is an empty value without an error, not a failure.
    const auto none = platform::loopbackListener(port);
    EXPECT_EQ(none.err, std::nullopt);
    EXPECT_EQ(none.value, std::nullopt);
  }
}

TEST_F(OtherProcesses, OnlyProgramsFromTheDirectoryAreSeenAndEnded) {
  const pid_t inside = child((dir_ / "inner" / "sleeper").string());
  const pid_t outside = child("/bin/sleep");
  ASSERT_GT(inside, 0);
  ASSERT_GT(outside, 0);
  // exec has happened once the executable is the program's own.
  for (int i = 0; i < 500 && !platform::runsFrom(inside, dir_.string()); ++i)
    std::this_thread::sleep_for(10ms);

  // The link and the trailing slash are other spellings of one directory, so the answers must be
  // the same for all three.
  for (const std::string& dir : {dir_.string(), link_.string(), dir_.string() + "/"}) {
    SCOPED_TRACE(dir);
    EXPECT_TRUE(platform::runsFrom(inside, dir));
    EXPECT_FALSE(platform::runsFrom(outside, dir));
    EXPECT_FALSE(platform::runsFrom(::getpid(), dir));
    const auto running = platform::processesRunningFrom(dir);
    EXPECT_EQ(running.err, std::nullopt);
    EXPECT_EQ(running.value,
              std::vector<platform::ProcessId>{static_cast<platform::ProcessId>(inside)});
  }
  // A directory whose name only begins like it holds nothing.
  EXPECT_TRUE(platform::processesRunningFrom(dir_.string() + "-other").value.empty());
  // As text, "in" is a prefix of "inner", but it is no parent of the program; the comparison has
  // to respect path components.
  EXPECT_FALSE(platform::runsFrom(inside, (dir_ / "in").string()));

  // A program from elsewhere is left alone, whatever is asked.
  EXPECT_TRUE(platform::endProcessFrom(outside, dir_.string(), 1s));
  // With WNOHANG, 0 means the child exists and has not ended; its pid would mean it had.
  EXPECT_EQ(::waitpid(outside, nullptr, WNOHANG), 0) << "a program from elsewhere was ended";

  // The program still runs, so the 50 ms pass and the answer is false. This has to come before the
  // kill.
  EXPECT_FALSE(platform::waitUntilGoneFrom(inside, dir_.string(), 50ms));
  // The child is reaped only by the waitpid below, so once killed it may linger as a zombie; that
  // already has to count as gone.
  EXPECT_TRUE(platform::endProcessFrom(inside, link_.string(), 5s));
  int status = 0;
  ASSERT_EQ(::waitpid(inside, &status, 0), inside);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(platform::processesRunningFrom(dir_.string()).value.empty());
  // A zero timeout still has to report success when the process is gone at the first check.
  EXPECT_TRUE(platform::waitUntilGoneFrom(inside, dir_.string(), 0ms));
}
