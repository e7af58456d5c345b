// POSIX process layer of the adb runner.
//
// Each client runs in a process group of its own, so that a run that takes
// too long is killed together with the children it started. adb's server is
// the exception the design relies on: it calls setsid() when it starts, so it
// leaves the group and outlives the client. The client is reaped only when
// the run is released, so its pid, and with it the group id, cannot be taken
// by another process while kill() may still signal the group.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/files.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace zemvora::platform {

std::vector<StagedFile> stagedAdbFiles() {
  return {{"adb", true}};
}

namespace {

// A descriptor that becomes readable when the process ends (Linux 5.3 and
// later); -1 where there is none, and the end is then polled for.
int processDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// True once `pid`, a child of ours, has ended; it is not reaped.
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  info.si_pid = 0;
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return true;  // nothing left to wait for
  }
  return info.si_pid == pid;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct AdbRun::Impl {
  std::optional<std::string> startError;
  pid_t pid = -1;  // also the id of its process group
  int outFd = -1;
  int errFd = -1;
  int endFd = -1;  // see processDescriptor

  // Reads both pipes and watches for the end, until both pipes are closed
  // and the client has ended, or until `deadline`. False when time ran out.
  bool pump(std::chrono::steady_clock::time_point deadline, const RunLimits& limits,
            std::string& out, std::string* errorOutput, bool& readOk) {
    pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {-1, POLLIN, 0}};
    bool ended = false;
    char buf[65536];
    for (;;) {
      if (!ended && endFd < 0) ended = hasEnded(pid);
      if (fds[0].fd < 0 && fds[1].fd < 0 && ended) return true;
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      int timeout = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
      // Without a descriptor for the end, it is looked for now and then.
      if (!ended && endFd < 0) timeout = std::min(timeout, 20);
      fds[2].fd = ended ? -1 : endFd;
      const int r = ::poll(fds, 3, timeout);
      if (r < 0) {
        if (errno == EINTR) continue;
        readOk = false;
        return false;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
          if (n < 0) readOk = false;
          // Closed here, and forgotten at once: the number may be another
          // thread's descriptor a moment later.
          closeFd(i == 0 ? outFd : errFd);
          fds[i].fd = -1;
          continue;
        }
        std::string* keep = i == 0 ? &out : errorOutput;
        const std::size_t max = i == 0 ? limits.maxOutput : limits.maxErrorOutput;
        if (keep != nullptr && keep->size() < max) {
          keep->append(buf, std::min(static_cast<std::size_t>(n), max - keep->size()));
        }
      }
      if (fds[2].fd >= 0 && fds[2].revents != 0) ended = true;
    }
  }
};

AdbRun::AdbRun(const std::string& dir, const std::vector<std::string>& args)
    : impl_(std::make_unique<Impl>()) {
  const std::string path = joinPath(dir, "adb");
  struct stat st {};
  if (dir.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(path.c_str(), X_OK) != 0) {
    impl_->startError = "exec: \"" + path + "\": executable file not found";
    return;
  }

  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    impl_->startError = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    impl_->startError = std::string("pipe: ") + std::strerror(errno);
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return;
  }

  std::vector<std::string> words;
  words.push_back(path);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  // Nothing else of ours reaches the child (nor the adb server it may start):
  // not the listening socket, not other connections, not other runs' pipes.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, dfl;
  sigemptyset(&none);
  sigemptyset(&dfl);
  sigaddset(&dfl, SIGINT);
  sigaddset(&dfl, SIGTERM);
  sigaddset(&dfl, SIGHUP);
  sigaddset(&dfl, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &dfl);
  // A process group of its own, which kill() ends as a whole.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    impl_->startError = "fork/exec " + path + ": " + std::strerror(rc);
    return;
  }
  impl_->pid = pid;
  impl_->outFd = outPipe[0];
  impl_->errFd = errPipe[0];
  impl_->endFd = processDescriptor(pid);
}

AdbRun::~AdbRun() {
  if (impl_->pid > 0) {
    if (!finished_) kill();
    closeFd(impl_->outFd);
    closeFd(impl_->errFd);
    while (::waitpid(impl_->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  closeFd(impl_->endFd);
}

const std::optional<std::string>& AdbRun::startError() const {
  return impl_->startError;
}

void AdbRun::kill() {
  // The group id is the client's pid, which stays ours until the destructor
  // reaps it.
  if (impl_->pid > 0) ::kill(-impl_->pid, SIGKILL);
}

bool AdbRun::readOutput(std::chrono::steady_clock::time_point deadline, const RunLimits& limits,
                        std::string& out, std::string* errorOutput, bool& readOk) {
  return impl_->pump(deadline, limits, out, errorOutput, readOk);
}

std::optional<std::string> AdbRun::awaitEnd() {
  closeFd(impl_->outFd);
  closeFd(impl_->errFd);
  // The status, without reaping (see above).
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return std::string("wait: ") + std::strerror(errno);
  }
  if (info.si_code != CLD_EXITED) return std::string("signal: ") + strsignal(info.si_status);
  if (info.si_status != 0) return "exit status " + std::to_string(info.si_status);
  return std::nullopt;
}

}  // namespace zemvora::platform
