// Windows quit requests (console control events), the immediate exit, and
// standard streams written as bytes.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <utility>

#include "platform/exit.hpp"
#include "platform/win/text.hpp"

namespace zemvora::platform {

namespace {

// The program's lines end with a line feed alone, as on every platform:
// standard output and error are written as bytes, never as text.
[[maybe_unused]] const bool binaryStdio = [] {
  if (_fileno(stdout) >= 0) _setmode(_fileno(stdout), _O_BINARY);
  if (_fileno(stderr) >= 0) _setmode(_fileno(stderr), _O_BINARY);
  return true;
}();

std::mutex quitLock;
std::function<void()> quitCallback;

BOOL WINAPI onConsoleEvent(DWORD event) {
  std::function<void()> onQuit;
  {
    std::lock_guard<std::mutex> lock(quitLock);
    onQuit = quitCallback;
  }
  if (!onQuit) return FALSE;
  onQuit();
  // For these the system ends the process once this handler returns: give
  // the clean-up on the window's thread the time it needs (the system allows
  // a few seconds); it ends the process itself.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    Sleep(10000);
  }
  return TRUE;
}

}  // namespace

void onQuitRequest(std::function<void()> onQuit) {
  {
    std::lock_guard<std::mutex> lock(quitLock);
    quitCallback = std::move(onQuit);
  }
  // Ctrl+C, Ctrl+Break and closing the console, when there is one; the
  // system calls the handler on a thread of its own.
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void surviveBrokenPipes() {
  // A write to a closed pipe fails with an error here; nothing ends the
  // process for it.
}

void exitNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Not ExitProcess: that runs the C runtime's exit-time code and the
  // libraries' detach code after ending the other threads, on state they may
  // have been in the middle of changing (a heap lock held, say).
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));  // not reached
}

}  // namespace zemvora::platform
