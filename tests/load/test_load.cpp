// The installer under load: many keep-alive connections polling the
// installation record, as the page does, while provisioning runs. Every
// request must be answered correctly, and once the clients have gone the
// installer must be back to the threads and memory it had before.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_adb_installer.hpp"
#include "harness.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zemvora::test::InstallerProcess;
using zemvora::test::procStatus;
using zemvora::test::settleThreads;

namespace {

// What a round of polling saw.
struct PollReport {
  long requests = 0;
  long failures = 0;                   // wrong status, framing or body
  long closedEarly = 0;                // connections the server ended
  long refused = 0;                    // connections that could not be made
  std::map<std::string, long> bodies;  // every distinct answer and its count
  std::string firstFailure;
};

// `connections` keep-alive connections, each posting the installation poll
// as soon as its previous answer is in, from one thread, until `duration`
// has passed or `maxRequests` were answered.
PollReport poll(std::uint16_t port, int connections, std::chrono::milliseconds duration,
                long maxRequests) {
  PollReport report;
  const std::string request =
      "POST /get-installation-info HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nOrigin: http://127.0.0.1:" + std::to_string(port) + "\r\nContent-Length: 0\r\n\r\n";
  struct Conn {
    int fd = -1;
    std::string in;
    size_t sent = 0;  // bytes of the current request sent
  };
  std::vector<Conn> conns(static_cast<size_t>(connections));
  for (auto& c : conns) {
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ++report.refused;
      ::close(c.fd);
      c.fd = -1;
      continue;
    }
    int one = 1;
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(c.fd, F_SETFL, O_NONBLOCK);
  }
  auto fail = [&](const std::string& why) {
    if (report.failures++ == 0) report.firstFailure = why;
  };
  auto drop = [&](Conn& c) {
    ::close(c.fd);
    c.fd = -1;
  };

  const auto end = Clock::now() + duration;
  std::vector<pollfd> fds;
  while (Clock::now() < end && report.requests < maxRequests) {
    fds.clear();
    for (auto& c : conns) {
      if (c.fd < 0) continue;
      short events = c.sent < request.size() ? POLLOUT : POLLIN;
      fds.push_back({c.fd, events, 0});
    }
    if (fds.empty()) break;
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    size_t k = 0;
    for (auto& c : conns) {
      if (c.fd < 0) continue;
      const pollfd& p = fds[k++];
      if (p.revents == 0) continue;
      if (c.sent < request.size()) {
        ssize_t n = ::send(c.fd, request.data() + c.sent, request.size() - c.sent, MSG_NOSIGNAL);
        if (n > 0) {
          c.sent += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          ++report.closedEarly;
          drop(c);
        }
        continue;
      }
      char buf[16384];
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {
        ++report.closedEarly;
        drop(c);
        continue;
      }
      c.in.append(buf, static_cast<size_t>(n));
      // One complete answer: header, then a body of the announced length.
      const size_t headerEnd = c.in.find("\r\n\r\n");
      if (headerEnd == std::string::npos) continue;
      const std::string head = c.in.substr(0, headerEnd);
      const size_t lengthAt = head.find("\r\nContent-Length: ");
      if (head.rfind("HTTP/1.1 200 OK\r\n", 0) != 0 || lengthAt == std::string::npos ||
          head.find("\r\nConnection: close") != std::string::npos) {
        fail(head);
        drop(c);
        continue;
      }
      const size_t length = std::strtoul(head.c_str() + lengthAt + 18, nullptr, 10);
      if (c.in.size() < headerEnd + 4 + length) continue;
      if (c.in.size() > headerEnd + 4 + length) {
        fail("bytes after the answer");
        drop(c);
        continue;
      }
      ++report.bodies[c.in.substr(headerEnd + 4)];
      ++report.requests;
      c.in.clear();
      c.sent = 0;
    }
  }
  for (auto& c : conns) {
    if (c.fd >= 0) ::close(c.fd);
  }
  return report;
}

// One phone whose provisioning steps are slow enough to span the polling.
const char* kSlowPhone =
    "device PHONE1\n"
    "manufacturer Google\\n\n"
    "sdk 29\\n\n"
    "dpm-delay 8000\n"
    "am-delay 8000\n";

const std::string kIdle = "{\"status\":\"\",\"finish\":false}";
const std::string kSettingUp = "{\"status\":\"מגדיר את האפליקציה\",\"finish\":false}";
const std::string kDone = "{\"status\":\"מגדיר את האפליקציה\",\"finish\":true}";

TEST(Load, TwoHundredPollingConnectionsDuringProvisioning) {
  const char* wrapper = std::getenv("ZEMVORA_INSTALLER_WRAPPER");
  if (wrapper != nullptr && *wrapper != '\0')
    GTEST_SKIP() << "threads and memory are read from /proc of a native installer";

  const fs::path dir = fs::temp_directory_path() / ("load-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  zemvora::test::writeFile((dir / "scenario").string(), kSlowPhone);
  InstallerProcess::Options o;
  o.command = zemvora::test::installerCommand(ZEMVORA_INSTALLER_FAKEADB);
  o.env["FAKE_ADB_SCENARIO"] = (dir / "scenario").string();
  o.env["FAKE_ADB_LOG"] = (dir / "adb.log").string();
  auto proc = std::make_unique<InstallerProcess>(o);
  ASSERT_TRUE(proc->waitStarted());
  const int pid = proc->pid();
  const std::uint16_t port = proc->port();
  constexpr int kConnections = 200;

  // A first round grows the allocator's arenas and the thread-stack cache to
  // what this many connections need; what follows is measured against it.
  // Idle: serving has begun (a first answer came), start-up is over and the
  // first connection's thread has ended: the fewest threads seen in a second.
  ASSERT_EQ(proc->get("/index.html").status, 200);
  long idleThreads = procStatus(pid, "Threads");
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(50ms);
    idleThreads = std::min(idleThreads, procStatus(pid, "Threads"));
  }
  PollReport warm = poll(port, kConnections, 2s, 200000);
  EXPECT_EQ(warm.failures, 0) << warm.firstFailure;
  EXPECT_LE(settleThreads(pid, idleThreads, 20s), idleThreads);
  const long rssBefore = procStatus(pid, "VmRSS");

  // The page's steps: choose the phone, start provisioning, then poll.
  EXPECT_EQ(proc->post("/select-device?device=PHONE1&manufacturer=Google").status, 200);
  EXPECT_EQ(proc->post("/set-apk").body, "{}");
  PollReport r = poll(port, kConnections, 20s, 2000000);
  EXPECT_EQ(r.failures, 0) << r.firstFailure;
  EXPECT_EQ(r.closedEarly, 0);
  EXPECT_EQ(r.refused, 0);
  EXPECT_GT(r.requests, kConnections * 10L);
  for (auto& [body, count] : r.bodies) {
    EXPECT_TRUE(body == kIdle || body == kSettingUp || body == kDone)
        << count << " answers of " << body;
  }
  // The run went on while the clients polled.
  EXPECT_GT(r.bodies[kSettingUp], 0);

  // Provisioning ends; then every connection thread and the provisioning
  // thread are gone, and memory is back where it was.
  std::string last;
  for (int i = 0; i < 400 && last != kDone; ++i) {
    last = proc->post("/get-installation-info").body;
    if (last != kDone) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(last, kDone);
  EXPECT_LE(settleThreads(pid, idleThreads, 20s), idleThreads);
  const long rssAfter = procStatus(pid, "VmRSS");
  std::printf("load: %ld requests in 20 s over %d connections; RSS %ld kB -> %ld kB\n", r.requests,
              kConnections, rssBefore, rssAfter);
  // A leak of a few dozen bytes per request, or of a few kB per connection
  // thread, goes past this margin within one run.
  EXPECT_LT(rssAfter - rssBefore, 8L << 10) << "kB before " << rssBefore << ", after " << rssAfter;

  proc->post("/shutdown");
  auto status = proc->waitExit(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  proc.reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
