// The installer against clients that try to exhaust it: more connections
// than it has descriptors, clients that stall, thousands of idle connections,
// oversized chunked framing and clients that never read their answers. The
// installer must stay up, keep answering the page's polls, and hold its
// threads and memory within bounds; each test ends with a clean shutdown.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fake_adb_installer.hpp"
#include "harness.hpp"

namespace fs = std::filesystem;
using zemvora::test::underWrapper;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zemvora::test::FakeAdbInstaller;
using zemvora::test::HttpConnection;
using zemvora::test::procStatus;
using zemvora::test::settleThreads;

namespace {

const std::string kIdle = "{\"status\":\"\",\"finish\":false}";

// This process opens thousands of sockets: its own soft limit goes up to
// its hard limit. False when even that is too low for `needed`.
bool roomForDescriptors(rlim_t needed) {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return false;
  if (l.rlim_cur < needed && l.rlim_cur < l.rlim_max) {
    l.rlim_cur = l.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &l);
    ::getrlimit(RLIMIT_NOFILE, &l);
  }
  return l.rlim_cur >= needed;
}

// A loopback connection, made without waiting (the listener's queue may be
// full); -1 when no socket could be made.
int connectNow(std::uint16_t port, int receiveBuffer = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (receiveBuffer > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits until `fd` is connected (up to `timeout`).
bool waitConnected(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
  int err = 0;
  socklen_t len = sizeof err;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

// Sends what the socket takes now; false once the peer is gone.
bool sendSome(int fd, const std::string& bytes, size_t& sent) {
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }
  return true;
}

void closeAll(std::vector<int>& fds) {
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  fds.clear();
}

std::string pollRequest(std::uint16_t port) {
  const std::string hp = "127.0.0.1:" + std::to_string(port);
  return "POST /get-installation-info HTTP/1.1\r\nHost: " + hp + "\r\nOrigin: http://" + hp +
         "\r\nContent-Length: 0\r\n\r\n";
}

// The fewest threads seen over a second, once start-up is over.
long idleThreads(int pid) {
  long fewest = procStatus(pid, "Threads");
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(50ms);
    fewest = std::min(fewest, procStatus(pid, "Threads"));
  }
  return fewest;
}

// Peak memory since the last reset (VmHWM, reset through clear_refs).
void resetPeakMemory(int pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// The installer is still there, answers a poll on a connection of its own
// and serves a page file on a fresh one.
void expectServing(FakeAdbInstaller& in) {
  EXPECT_FALSE(in.proc().waitExit(0ms).has_value()) << in.proc().stderrText();
  EXPECT_EQ(in.post("/get-installation-info").body, kIdle);
  EXPECT_EQ(in.proc().get("/index.html").status, 200);
}

// Ends the installer as the page does; clean: status 0, staging removed,
// nothing logged (no line of the standard log: date, time, message).
void expectCleanShutdown(FakeAdbInstaller& in) {
  const std::string staging = in.proc().stagingDir();
  EXPECT_TRUE(fs::is_directory(staging)) << "the staging directory was lost";
  in.post("/shutdown");
  EXPECT_EQ(in.proc().waitExit(20s), 0) << in.proc().stderrText();
  EXPECT_FALSE(fs::exists(staging));
  const std::regex logLine(R"((^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  EXPECT_FALSE(std::regex_search(in.proc().stderrText(), logLine)) << in.proc().stderrText();
}

class Limits : public ::testing::Test {
 protected:
  void SetUp() override {
    if (underWrapper()) GTEST_SKIP() << "reads /proc of a native installer";
  }
};

// ------------------------------------------------------------------ descriptors

TEST_F(Limits, StartUpRaisesTheSoftDescriptorLimitToTheHardOne) {
  FakeAdbInstaller::Options o;
  o.command = {"prlimit", "--nofile=1024:4096", "--", ZEMVORA_INSTALLER_FAKEADB};
  FakeAdbInstaller in(o);
  ASSERT_TRUE(in.started());
  rlimit now{};
  ASSERT_EQ(::prlimit(in.proc().pid(), RLIMIT_NOFILE, nullptr, &now), 0);
  EXPECT_EQ(now.rlim_cur, 4096u);
  EXPECT_EQ(now.rlim_max, 4096u);
  expectCleanShutdown(in);
}

TEST_F(Limits, ThreeThousandConnectionsUnderASoftLimitOf1024) {
  constexpr int kConnections = 3000;
  ASSERT_TRUE(roomForDescriptors(kConnections + 200)) << "this test process needs more descriptors";
  // Soft and hard limit alike, so that start-up cannot raise it.
  FakeAdbInstaller::Options o;
  o.command = zemvora::test::installerCommand(ZEMVORA_INSTALLER_FAKEADB);
  o.command.insert(o.command.begin(), {"prlimit", "--nofile=1024:1024", "--"});
  FakeAdbInstaller in(o);
  ASSERT_TRUE(in.started());
  const int pid = in.proc().pid();
  rlimit limit{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
  ASSERT_EQ(limit.rlim_cur, 1024u);
  // The page's connection, made while descriptors are plenty.
  HttpConnection page(in.port());
  const zemvora::test::Headers origin = {
      {"Origin", "http://127.0.0.1:" + std::to_string(in.port())}};
  ASSERT_EQ(page.request("POST", "/get-installation-info", origin).body, kIdle);

  std::vector<int> held;
  for (int i = 0; i < kConnections; ++i) {
    const int fd = connectNow(in.port());
    ASSERT_GE(fd, 0) << "connection " << i << ": " << std::strerror(errno);
    held.push_back(fd);
  }
  // The installer takes connections until its descriptors run out, each for
  // one descriptor and no thread.
  const auto accepted = [&] {
    const auto server = zemvora::test::loopbackServerSockets(in.port(), true);
    long n = 0;
    for (const auto& [fd, target] : zemvora::test::openDescriptors(pid)) n += server.count(target);
    return n;
  };
  long connections = 0;
  for (auto until = Clock::now() + 20s; Clock::now() < until && connections < 950;) {
    std::this_thread::sleep_for(50ms);
    connections = accepted();
  }
  EXPECT_GE(connections, 950) << "connections the installer holds at the limit";
  EXPECT_LT(procStatus(pid, "Threads"), 64);

  // Meanwhile clients keep coming and going, as a page's images would, and
  // the page's polls are answered, again and again.
  for (int i = 0; i < 40; ++i) {
    for (int k = 0; k < 7; ++k) {
      const size_t at = static_cast<size_t>(i * 7 + k);
      ::close(held[at]);
      held[at] = connectNow(in.port());
      ASSERT_GE(held[at], 0);
    }
    auto r = page.request("POST", "/get-installation-info", origin);
    ASSERT_EQ(r.status, 200) << "poll " << i;
    EXPECT_EQ(r.body, kIdle);
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_FALSE(in.proc().waitExit(0ms).has_value()) << in.proc().stderrText();

  // Once they have gone, new connections are served again.
  closeAll(held);
  int status = 0;
  for (auto until = Clock::now() + 20s; Clock::now() < until && status != 200;) {
    status = zemvora::test::httpRequest(in.port(), "GET", "/index.html").status;
    if (status != 200) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(status, 200);
  EXPECT_EQ(page.request("POST", "/get-installation-info", origin).body, kIdle);
  expectCleanShutdown(in);
}

// ------------------------------------------------------------------ stalls

// Clients that send a byte every five seconds and never finish a header are
// closed once the request time limit (30 s from the first byte) has passed;
// they cost no thread meanwhile.
TEST_F(Limits, ThreeHundredStalledClientsAreClosedAfterTheHeaderTimeLimit) {
  constexpr int kClients = 300;
  ASSERT_TRUE(roomForDescriptors(kClients + 200));
  FakeAdbInstaller in;
  ASSERT_TRUE(in.started());
  const int pid = in.proc().pid();
  ASSERT_EQ(in.proc().get("/index.html").status, 200);
  const long threadsBefore = idleThreads(pid);
  const long rssBefore = procStatus(pid, "VmRSS");

  struct Client {
    int fd = -1;
    Clock::time_point firstByte;
    Clock::time_point nextByte;
    size_t sent = 0;
    std::optional<Clock::duration> closedAfter;
  };
  const std::string request =
      "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(in.port()) + "\r\n\r\n";
  std::vector<Client> clients(kClients);
  for (auto& c : clients) {
    c.fd = connectNow(in.port());
    ASSERT_GE(c.fd, 0);
    ASSERT_TRUE(waitConnected(c.fd, 10s));
  }
  const auto start = Clock::now();
  for (auto& c : clients) c.firstByte = c.nextByte = start;

  long mostThreads = 0;
  size_t closed = 0;
  while (closed < clients.size() && Clock::now() - start < 60s) {
    const auto now = Clock::now();
    for (auto& c : clients) {
      if (c.closedAfter || now < c.nextByte) continue;
      if (c.sent < request.size() && ::send(c.fd, request.data() + c.sent, 1, MSG_NOSIGNAL) == 1) {
        ++c.sent;
      }
      c.nextByte = now + 5s;
    }
    std::vector<pollfd> fds;
    for (auto& c : clients)
      if (!c.closedAfter) fds.push_back({c.fd, POLLIN, 0});
    ::poll(fds.data(), fds.size(), 100);
    for (auto& p : fds) {
      if (p.revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) ADD_FAILURE() << "a stalled request was answered";
      if (n == 0 || (n < 0 && errno != EAGAIN)) {
        for (auto& c : clients) {
          if (c.fd == p.fd) c.closedAfter = Clock::now() - c.firstByte;
        }
        ++closed;
      }
    }
    mostThreads = std::max(mostThreads, procStatus(pid, "Threads"));
  }
  ASSERT_EQ(closed, clients.size()) << "stalled clients still open after a minute";
  for (auto& c : clients) {
    // Never before the limit; the server checks its deadlines every second.
    EXPECT_GE(*c.closedAfter, 30s);
    EXPECT_LT(*c.closedAfter, 40s);
    ::close(c.fd);
  }
  EXPECT_LE(mostThreads, threadsBefore) << "stalled clients held threads";
  EXPECT_LE(settleThreads(pid, threadsBefore, 20s), threadsBefore);
  const long rssAfter = procStatus(pid, "VmRSS");
  EXPECT_LT(rssAfter - rssBefore, 4L << 10) << "kB before " << rssBefore << ", after " << rssAfter;
  expectServing(in);
  expectCleanShutdown(in);
}

// ------------------------------------------------------------------ idle

TEST_F(Limits, TwoThousandIdleConnectionsCostNoThreadsAndLittleMemory) {
  constexpr int kConnections = 2000;
  ASSERT_TRUE(roomForDescriptors(kConnections + 200));
  FakeAdbInstaller in;
  ASSERT_TRUE(in.started());
  const int pid = in.proc().pid();
  ASSERT_EQ(in.proc().get("/index.html").status, 200);
  const long rssBefore = procStatus(pid, "VmRSS");

  // Each connection makes one poll and then stays idle, kept alive.
  const std::string request = pollRequest(in.port());
  std::vector<int> fds;
  std::vector<std::string> received(kConnections);
  for (int i = 0; i < kConnections; ++i) {
    const int fd = connectNow(in.port());
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  for (int fd : fds) {
    ASSERT_TRUE(waitConnected(fd, 10s));
    size_t sent = 0;
    ASSERT_TRUE(sendSome(fd, request, sent));
    ASSERT_EQ(sent, request.size());
  }
  size_t answered = 0;
  std::vector<bool> done(kConnections, false);
  for (auto until = Clock::now() + 30s; answered < fds.size() && Clock::now() < until;) {
    std::vector<pollfd> p;
    std::vector<int> index;
    for (int i = 0; i < kConnections; ++i) {
      if (!done[i]) {
        p.push_back({fds[i], POLLIN, 0});
        index.push_back(i);
      }
    }
    ::poll(p.data(), p.size(), 100);
    for (size_t k = 0; k < p.size(); ++k) {
      if (p[k].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(p[k].fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) continue;
      auto& in = received[index[k]];
      in.append(buf, static_cast<size_t>(n));
      auto answers = zemvora::test::parseResponses(in);
      if (!answers.empty()) {
        EXPECT_EQ(answers.front().body, kIdle);
        done[index[k]] = true;
        ++answered;
      }
    }
  }
  ASSERT_EQ(answered, fds.size());

  // All of them idle now: threads and memory, and a poll meanwhile.
  std::this_thread::sleep_for(500ms);
  const long threads = procStatus(pid, "Threads");
  const long rss = procStatus(pid, "VmRSS");
  EXPECT_LT(threads, 64);
  EXPECT_LT(rss - rssBefore, 64L << 10) << "kB before " << rssBefore << ", after " << rss;
  std::printf("limits: %d idle connections: %ld threads, RSS %ld kB -> %ld kB\n", kConnections,
              threads, rssBefore, rss);
  expectServing(in);
  // They are still open, and still served.
  size_t sent = 0;
  ASSERT_TRUE(sendSome(fds.front(), request, sent));
  pollfd p{fds.front(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 10000), 1);
  closeAll(fds);
  expectCleanShutdown(in);
}

// ------------------------------------------------------------------ memory

// Bytes sent on one connection until the server closes it (or `total` went).
void sendUntilClosed(std::uint16_t port, const std::string& head, char filler, size_t total,
                     const std::string& tail) {
  const int fd = connectNow(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(waitConnected(fd, 10s));
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const std::string piece(1 << 20, filler);
  bool open = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
  size_t sent = 0;
  while (open && sent < total) {
    const ssize_t n = ::send(fd, piece.data(), std::min(piece.size(), total - sent), MSG_NOSIGNAL);
    open = n > 0;
    if (open) sent += static_cast<size_t>(n);
  }
  if (open) ::send(fd, tail.data(), tail.size(), MSG_NOSIGNAL);
  EXPECT_LT(sent, total) << "the server read all of it";
  ::close(fd);
}

TEST_F(Limits, OversizedFramingAndClientsThatNeverReadHoldLittleMemory) {
  FakeAdbInstaller in;
  ASSERT_TRUE(in.started());
  const int pid = in.proc().pid();
  const std::uint16_t port = in.port();
  const std::string hp = "127.0.0.1:" + std::to_string(port);
  const std::string chunked = "POST /get-installation-info HTTP/1.1\r\nHost: " + hp +
                              "\r\nOrigin: http://" + hp + "\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The first pass grows the allocator to what serving takes at all.
  ASSERT_EQ(in.proc().get("/app.js").status, 200);
  expectServing(in);
  constexpr size_t k400MB = 400u << 20;

  struct Case {
    const char* what;
    std::function<void()> attack;
    std::function<void()> release;  // afterwards; may be empty
  };
  std::vector<int> pipelining;
  const Case cases[] = {
      {"a chunk extension of 400 MB",
       [&] { sendUntilClosed(port, chunked + "5;x=", 'e', k400MB, "\r\nhello\r\n0\r\n\r\n"); },
       nullptr},
      {"a trailer of 400 MB",
       [&] {
         sendUntilClosed(port, chunked + "5\r\nhello\r\n0\r\nX-T: ", 't', k400MB, "\r\n\r\n");
       },
       nullptr},
      {"300 clients pipelining GET /app.js that never read",
       [&] {
         const std::string get = "GET /app.js HTTP/1.1\r\nHost: " + hp + "\r\n\r\n";
         std::string requests;
         for (int i = 0; i < 20; ++i) requests += get;
         for (int i = 0; i < 300; ++i) {
           // A small receive buffer: the answers stay with the server.
           const int fd = connectNow(port, 16 << 10);
           ASSERT_GE(fd, 0);
           ASSERT_TRUE(waitConnected(fd, 10s));
           size_t sent = 0;
           sendSome(fd, requests, sent);
           pipelining.push_back(fd);
         }
         // The server writes what the sockets take, then every connection
         // holds its pending answer.
         std::this_thread::sleep_for(3s);
       },
       [&] { closeAll(pipelining); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const long rssBefore = procStatus(pid, "VmRSS");
    resetPeakMemory(pid);
    c.attack();
    const long peak = procStatus(pid, "VmHWM");
    std::printf("limits: %s: RSS %ld kB, peak %ld kB\n", c.what, rssBefore, peak);
    EXPECT_LT(peak - rssBefore, 32L << 10) << "kB before " << rssBefore << ", peak " << peak;
    // Meanwhile (the pipelining clients still hold their connections) the
    // installer goes on serving.
    expectServing(in);
    if (c.release) c.release();
  }
  expectCleanShutdown(in);
}

}  // namespace
