// POSIX side of the small platform services.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/platform.hpp"

namespace zemvora::platform {

std::string tempDir() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env != nullptr && env[0] == '/' ? env : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

MakeDirResult makePrivateDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return MakeDirResult::Created;
  return errno == EEXIST ? MakeDirResult::Exists : MakeDirResult::Failed;
}

bool writeFile(const std::string& path, std::string_view bytes, bool executable) {
  // Never follow a link planted in place of the file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                  executable ? 0700 : 0600);
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

void removeTree(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::vector<StagedFile> stagedAdbFiles() {
  return {{"adb", true}};
}

namespace {
int quitPipe[2] = {-1, -1};

extern "C" void onQuitSignal(int) {
  const int saved = errno;
  const char byte = 1;
  // Async-signal-safe: the waiting thread does the real work.
  [[maybe_unused]] ssize_t n = ::write(quitPipe[1], &byte, 1);
  errno = saved;
}
}  // namespace

void onQuitRequest(std::function<void()> onQuit) {
  // Libraries may have started threads with any signal mask before main, so
  // the signals are caught by a handler (on whichever thread) that wakes a
  // thread of ours through a pipe.
  if (::pipe2(quitPipe, O_CLOEXEC) != 0) return;
  std::thread([onQuit = std::move(onQuit)] {
    for (;;) {
      char byte;
      ssize_t n = ::read(quitPipe[0], &byte, 1);
      if (n == 1) {
        onQuit();
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return;
      }
    }
  }).detach();
  struct sigaction sa {};
  sa.sa_handler = onQuitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

void exitNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace zemvora::platform
