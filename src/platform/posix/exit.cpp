// POSIX quit requests (SIGINT, SIGTERM, SIGHUP), SIGPIPE, and the immediate
// exit.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/exit.hpp"

namespace zemvora::platform {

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

void surviveBrokenPipes() {
  // Standard output may be a pipe whose reader has ended ("| head -n 2"):
  // a line written to it is lost, and the installer goes on to clean up.
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

void exitNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace zemvora::platform
